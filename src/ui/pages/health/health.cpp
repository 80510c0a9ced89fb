/*
 * Shows one of three lists of problem files beside a preview, and keeps the picker, table, notes
 * and buttons in step with the list on screen. load() draws the cached list at once, then
 * start_load() has a worker job compute it afresh; landed() caches and renders that result unless
 * gen_ shows that a newer load has begun. warm_up() fills the cache for the three lists once the
 * library is ready and again after changes. shown_ is the list behind the rows, so a row number
 * indexes items(). While holding_ is set or activity_ is busy, load() and landed() leave the
 * screen alone.
 */
#include "ui/pages/health/health.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSet>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>

#include "core/base/error.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/dupes.h"
#include "ui/pages/health/parts.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/preview.h"
#include "ui/widgets/tablefit.h"

namespace pages {

using namespace health_parts;

// ---- HealthPage: layout and controls ---------------------------------------------------------

HealthPage::HealthPage(services::Services& services, app::Shell&, QWidget* parent)
    : QWidget(parent), services_(services) {
    auto* lay = new QVBoxLayout(this);
    // The page's rows sit a little closer than the default, so all of them (the duplicates list's
    // included) fit a 600 px tall window with the loading banner showing.
    lay->setContentsMargins(9, 6, 9, 6);
    lay->setSpacing(4);
    heading::add(lay, QStringLiteral("Fix problems safely"),
                 QStringLiteral("Nothing is deleted. Files move to a Quarantine folder beside your "
                                "library, and every fix can be undone from History."));
    // The table must exist before the footer, because build_footer() connects to the table's
    // selection model.
    build_picker(lay);
    build_table(lay);
    build_footer(lay);

    // The lists are warmed once the library has loaded, never while the page is built.
    if (services_.library().ready())
        QTimer::singleShot(0, this, [this] { warm_up(); });
    else
        connect(&services_.library(), &services::Library::library_ready, this,
                [this] { warm_up(); });
    // After every change to the library (a scan, a move on another page) the picker's counts
    // are worked out again, so they never tell the sizes of lists from before the change.
    connect(&services_, &services::Services::index_changed, this, [this] {
        // A change can be announced before the library has loaded; it is passed over here, since
        // library_ready starts the first warm-up anyway.
        if (services_.library().ready()) warm_up();
    });
}

void HealthPage::build_picker(QVBoxLayout* lay) {
    kind_ = new ListPicker(
        kNames,
        {QStringLiteral("Files that won't open or play, empty files and cut-off downloads"),
         QStringLiteral("The same song saved more than once. One copy of each song always stays."),
         QStringLiteral("Odd sizes, missing karaoke pairs and suspicious names. Test them and "
                        "decide.")},
        this);
    kind_->setObjectName(QStringLiteral("kind"));
    connect(kind_, &ListPicker::currentIndexChanged, this, [this](int) { kind_changed(); });
    lay->addWidget(kind_);
    kind_note_ = muted(this, true);
    lay->addWidget(kind_note_);

    across_ = new QCheckBox(QStringLiteral("Count copies in different library folders too"), this);
    across_->setObjectName(QStringLiteral("across"));
    across_->setToolTip(QStringLiteral(
        "For example the same song in DJ Music and in Karaoke. Untick this if you keep a song in "
        "two of your folders on purpose. Then only copies inside the same folder count as "
        "extra."));
    // A settings file without this key counts copies across folders.
    const config::Json& dupes_map = config::get_map(services_.settings().values(), "dupes");
    across_->setChecked(config::get_bool(dupes_map, "across_folders", true));
    // Connected after setChecked(), so restoring the saved tick does not run across_changed().
    // That would save the settings and call load(), which uses activity_ before build_footer() has
    // made it.
    connect(across_, &QCheckBox::toggled, this, [this](bool on) { across_changed(on); });

    hist_ = muted(this, true);
    hist_btn_ = new QPushButton(QStringLiteral("Add singer history\u2026"), this);
    hist_btn_->setObjectName(QStringLiteral("hist_btn"));
    hist_btn_->setToolTip(
        QStringLiteral("Pick a copy of velmorahost.db from your gig laptop, so copies sung there "
                       "are kept too. It's only read, never changed."));
    connect(hist_btn_, &QPushButton::clicked, this, [this] { add_history(); });
    auto* hrow = new QHBoxLayout;
    hrow->addWidget(across_, 1);
    hrow->addWidget(hist_btn_);
    lay->addLayout(hrow);
    lay->addWidget(hist_);
}

void HealthPage::build_table(QVBoxLayout* lay) {
    model_ = new ProblemModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("table"));
    // setModel() gives the view a new selection model, so every connection to selectionModel() has
    // to come after this line.
    table_->setModel(model_);
    // Paths and reasons read over three lines (the rows' height is set once the look is known,
    // see showEvent), each column as wide as it needs to show its cells whole, so at the default
    // window size a reason naming the copy that stays shows whole beside a karaoke name; what
    // still does not fit is cut in its middle, its whole text in the tooltip. A path shows the
    // part that tells it apart (see `apart`), and its file name reads whole.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(3 * table_->fontMetrics().lineSpacing() + 8);
    tablefit::fit_wrapped(table_);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setTextElideMode(Qt::ElideMiddle);
    tablefit::keep_tails(table_);
    table_->setToolTip(QStringLiteral("Double-click to test-play it in the panel on the right"));
    preview_ = new preview::Preview(this);
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now) {
                // The list is looked up when the signal arrives, not when it is connected, because
                // shown_ is replaced with each render. A row that is invalid or past the end
                // clears the preview with an empty path.
                const auto& list = items();
                const int r = now.isValid() ? now.row() : -1;
                preview_->show_file(r >= 0 && r < int(list.size()) ? list[std::size_t(r)].path
                                                                   : QString());
            });
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& at) {
        const auto& list = items();
        if (at.isValid() && at.row() < int(list.size()))
            preview_->test_play(list[std::size_t(at.row())].path);
    });
    auto* body = new QHBoxLayout;
    body->addWidget(table_, 1);
    body->addWidget(preview_);
    lay->addLayout(body, 1);
}

void HealthPage::build_footer(QVBoxLayout* lay) {
    info_ = muted(this, false);
    info_->setObjectName(QStringLiteral("info"));
    lay->addWidget(info_);
    activity_ = new activity::Activity(this);
    // Closing the result is what ends the hold on the list: done_looking() clears holding_ and
    // loads again.
    connect(activity_, &activity::Activity::closed, this, [this] { done_looking(); });
    lay->addWidget(activity_);

    auto* show = new QPushButton(QStringLiteral("Show in folder"), this);
    connect(show, &QPushButton::clicked, this, [this] { reveal(); });
    fix_ = new QPushButton(QStringLiteral("Move to Quarantine"), this);
    connect(fix_, &QPushButton::clicked, this, [this] { apply(); });
    empty_ = new QPushButton(QStringLiteral("Empty Quarantine\u2026"), this);
    empty_->setObjectName(QStringLiteral("empty"));
    empty_->setToolTip(QStringLiteral(
        "Permanently delete the files this app put in Quarantine, to free up space."));
    connect(empty_, &QPushButton::clicked, this, [this] { empty_quarantine(); });
    // Covers changes of selection only. When the list itself changes, render() calls label_fix(),
    // since the total in the label may differ with the selection untouched.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { label_fix(); });
    lay->addLayout(footer({show, empty_}, fix_));
}

HealthPage::~HealthPage() = default;

// The returned reference points into shown_, so it must not be kept across a call that replaces or
// resets shown_, such as load() or render().
const std::vector<problems::Entry>& HealthPage::items() const {
    return shown_ ? shown_->items : no_entries();
}

void HealthPage::showEvent(QShowEvent* event) {
    // The constructor does not load a list, so the page gets its first one here, and a fresh check
    // on every later show.
    load();
    // Rows hold three lines of the font the look gives the table, with the padding the look
    // gives a cell: both known once the table is polished.
    QStyleOptionViewItem cell;
    cell.initFrom(table_);
    // The style is asked for the size of a cell that holds text; the single letter stands for one
    // line, and the answer brings the style's own padding with it.
    cell.features = QStyleOptionViewItem::HasDisplay;
    cell.text = QStringLiteral("X");
    const int one_line =
        table_->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), table_).height();
    // One padded line plus two bare ones. With a padded line of 24, a font height of 15 and a line
    // spacing of 16, the rows become 24 + 32 + 4 = 60 pixels tall. This replaces the provisional
    // height from build_table().
    table_->verticalHeader()->setDefaultSectionSize(
        std::max(one_line, table_->fontMetrics().height()) +
        2 * table_->fontMetrics().lineSpacing() + 4);
    QWidget::showEvent(event);
}

void HealthPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit_result_buttons();
}

void HealthPage::refresh() {
    if (!holding_) load();
}

void HealthPage::kind_changed() {
    // A finished result is still on screen, so load() would return at once because of holding_.
    // Closing the result lifts the hold first.
    if (holding_ && activity_->isVisible() && !activity_->busy()) {
        activity_->close_result();  // its `closed` loads the newly chosen list
        return;
    }
    load();
}

void HealthPage::done_looking() {
    // Must be cleared before load(), which does nothing while it is set.
    holding_ = false;
    kind_->setEnabled(true);
    load();
}

void HealthPage::save_settings() {
    try {
        services_.settings().save();
    } catch (const std::exception& e) {
        info_->setText(QStringLiteral("Couldn't save your settings: ") +
                       QString::fromUtf8(e.what()));
    }
}

// The new value has to be in the settings before load(), because start_load() hands its job a copy
// of them taken at that moment.
void HealthPage::across_changed(bool on) {
    config::Json& settings = services_.settings().values();
    // A missing section, or one that holds something other than an object, is replaced by an empty
    // object so that the key can be set in it.
    if (!settings.contains("dupes") || !settings["dupes"].is_object())
        settings["dupes"] = config::Json::object();
    settings["dupes"]["across_folders"] = on;
    save_settings();
    load();
}

void HealthPage::add_history() {
    const QString chosen = dialogs::current().open_file(
        this, QStringLiteral("Velmora Host history (velmorahost.db)"), QString(),
        QStringLiteral("Velmora Host database (*.db);;All files (*)"));
    // Without a chosen file nothing changes: no settings are written and the list is not checked
    // again.
    if (chosen.isEmpty()) return;
    config::Json& settings = services_.settings().values();
    if (!settings.contains("dupes") || !settings["dupes"].is_object())
        settings["dupes"] = config::Json::object();
    // Looking up a missing key creates a null entry, which the next line turns into an array, as
    // it does with a value of another type.
    config::Json& dbs = settings["dupes"]["history_dbs"];
    if (!dbs.is_array()) dbs = config::Json::array();
    const std::string text = chosen.toStdString();
    // Duplicates are found by exact path text, so picking the same path twice adds and saves it
    // once. The list is loaded again in either case.
    if (std::find(dbs.begin(), dbs.end(), config::Json(text)) == dbs.end()) {
        dbs.push_back(text);
        save_settings();
    }
    load();
}

void HealthPage::reveal() {
    const QModelIndex current = table_->currentIndex();
    const auto& list = items();
    // The current row may be unset, or lie beyond a list that has since become shorter.
    if (!current.isValid() || current.row() >= int(list.size())) return;
    try {
        preview::reveal(list[std::size_t(current.row())].path);
    } catch (const core::Error& e) {
        info_->setText(e.text());
    }
}

// ---- Problem lists ---------------------------------------------------------------------------

void HealthPage::warm_up() {
    Memory::of(services_);  // the cache exists from here on
    if (warm_job_) {        // one runs, one waits
        warm_again_ = true;
        return;
    }
    // The job gets its own copies of what it needs, taken here, so its code does not reach into
    // the page or the services while it runs.
    const config::Json settings = services_.settings().values();
    const services::DupeGroups groups = services_.library().dupe_groups();  // null: no groups
    const QString db_path = services_.db_path();
    auto* job = worker::make(services_, [settings, groups, db_path](worker::Job&) {
        db::Connection& con = db::connect(db_path);
        const std::vector<dupes::Group> none;
        std::vector<Result> lists;
        // The same numbers 0 to 2 serve as picker index, cache key and kind of list, so their
        // order must agree everywhere.
        for (int k = 0; k < 3; ++k) {
            lists.push_back(std::make_shared<const problems::ListResult>(
                problems::health_list(con, k, settings, groups ? *groups : none)));
        }
        return lists;
    });
    job->on_done<std::vector<Result>>(this, [this](const std::vector<Result>& lists) {
        Memory& memory = Memory::of(services_);
        for (int k = 0; k < int(lists.size()); ++k) {
            // A list held on screen with its outcomes keeps what it shows.
            if (holding_ && k == kind_->currentIndex()) continue;
            // Only the cache and the picker's count change here; the table is not redrawn. The
            // cache can therefore be newer than shown_, which landed() allows for.
            memory.cache[k] = lists[std::size_t(k)];
            kind_->set_count(k, std::int64_t(memory.cache[k]->items.size()));
        }
    });
    // Hooked to the job's destruction rather than its result, so the repeat does not depend on
    // lists having been delivered. warm_again_ is a flag, not a count: five requests during one
    // job lead to a single repeat.
    connect(job, &QObject::destroyed, this, [this] {
        if (!warm_again_) return;
        warm_again_ = false;
        warm_up();
    });
    warm_job_ = job;
    job->start();
    label_empty();
}

// ---- Loading and showing a list --------------------------------------------------------------

void HealthPage::load() {
    // Outcomes being looked at, or work in progress, must keep their rows, so the request is
    // dropped. done_looking() loads again when the result is closed.
    if (holding_ || activity_->busy()) return;
    const int k = kind_->currentIndex();
    if (!services_.library().ready()) {
        // shown_ and the model are emptied together, so that items() and the visible rows keep
        // matching.
        shown_.reset();
        model_->set_items(nullptr);
        fix_->setEnabled(false);
        info_->setText(
            QStringLiteral("Loading your library\u2026  \u23f3  (the list appears in a moment)"));
        return;
    }
    Memory& memory = Memory::of(services_);
    static const QStringList notes = {
        QStringLiteral("Files that won't open or play, empty files and cut-off downloads."),
        QStringLiteral("The same song saved more than once. One copy of each song always stays."),
        QStringLiteral("Odd sizes, missing karaoke pairs and suspicious names. Test them and "
                       "decide.")};
    // The clamp keeps an index outside 0 to 2 from reading past the notes.
    kind_note_->setText(notes[std::clamp(k, 0, 2)]);
    across_->setVisible(k == problems::Copies);
    hist_->setVisible(k == problems::Copies);
    hist_btn_->setVisible(k == problems::Copies);
    // A cached list appears at once while the job below checks it. render() writes the info text
    // itself, so the remark about checking is added afterwards.
    if (const auto it = memory.cache.find(k); it != memory.cache.end()) {
        render(k, it->second, false);
        info_->setText(info_->text() + QStringLiteral("   \u00b7   checking for changes\u2026"));
    } else {
        shown_.reset();
        model_->set_items(nullptr);
        info_->setText(QStringLiteral("Looking through your library\u2026  \u23f3"));
    }
    // render() may just have enabled the button for the cached list. Switching it off after that
    // keeps it from acting on a list that has not been checked again; the render() in landed() can
    // enable it.
    fix_->setEnabled(false);
    if (memory.qsize) {
        show_qsize(*memory.qsize);
    } else {
        empty_->setText(QStringLiteral("Quarantine: counting\u2026"));
        empty_->setEnabled(false);
    }
    label_empty();
    // Makes the result of every earlier load stale, including one whose job has already finished
    // computing but has not been delivered.
    ++gen_;
    if (load_job_) {
        // One list job at a time: the running one stops where it polls, this one waits for it.
        load_job_->stop();
        load_waiting_ = true;
        return;
    }
    start_load();
}

// Reads the generation and the picker now, not when the load was asked for, so waiting requests
// collapse into the latest. Say list 0 loads as generation 4 and the user picks list 1, then list
// 2: gen_ goes to 6, one further job starts for list 2, and the result carrying 4 is dropped.
void HealthPage::start_load() {
    const int gen = gen_;
    const int k = kind_->currentIndex();
    const config::Json settings = services_.settings().values();
    const services::DupeGroups groups = services_.library().dupe_groups();
    const QString db_path = services_.db_path();
    auto* job = worker::make(services_, [k, settings, groups, db_path](worker::Job& j) {
        const std::vector<dupes::Group> none;
        return Result(std::make_shared<const problems::ListResult>(problems::health_list(
            db::connect(db_path), k, settings, groups ? *groups : none, j.should_stop())));
    });
    // Runs at the end of a job, whether it delivered or failed. load_job_ is cleared first, as
    // start_load() sets it to the new job.
    auto next = [this] {
        load_job_ = nullptr;
        if (!load_waiting_) return;
        load_waiting_ = false;
        start_load();
    };
    job->on_done<Result>(this, [this, gen, k, next](const Result& res) {
        // Comes before landed(), which may return early; a waiting load must start even when this
        // result is thrown away.
        next();
        landed(gen, k, res);
    });
    connect(job, &worker::Job::failed, this, [this, gen, next](const QString& error) {
        next();
        // A failure from a superseded load stays silent, so it does not overwrite the text of the
        // newer one.
        if (gen == gen_)
            info_->setText(QStringLiteral("Couldn't check the library: ") + error.left(120));
    });
    load_job_ = job;
    job->start();
}

void HealthPage::landed(int gen, int k, const Result& res) {
    // A stopped job may hold only part of a list, so it must not reach the cache. The state is
    // tested again here because a hold or a running activity can have begun since the job started.
    if (!res || res->stopped || gen != gen_ || holding_ || activity_->busy()) return;
    Memory& memory = Memory::of(services_);
    const auto it = memory.cache.find(k);
    // The table is left alone only if the fresh result equals both the cached one and the rows on
    // screen. The cache alone is not enough, as warm_up() may have renewed it without redrawing.
    const bool same =
        it != memory.cache.end() && *it->second == *res && shown_ && shown_->items == res->items;
    memory.cache[k] = res;
    render(k, res, same);
}

void HealthPage::render(int k, const Result& res, bool keep_table) {
    // Done even when the table is kept. The model then still holds the earlier list, but its
    // entries are equal, so row numbers fit both.
    shown_ = res;
    const auto n = std::int64_t(res->items.size());
    kind_->set_count(k, n);
    if (k == problems::Copies) hist_->setText(res->hist);
    // The model's pointer aims at the items but shares ownership of the whole result, so the rows
    // stay valid after shown_ or the cache moves on to another one.
    if (!keep_table) {
        // The model shares the list: every entry is a row, nothing is copied.
        model_->set_items(ProblemModel::Items(res, &res->items));
        keep_preview(table_, preview_, model_->rowCount(),
                     [&res](int r) { return res->items[std::size_t(r)].path; });
    }
    if (n > 0) {
        QString text =
            with_s(n, QStringLiteral("file")) + QStringLiteral(". Select some, or move them all.");
        if (k == problems::Copies) {
            text += QStringLiteral(" The copy that stays is named in the Why column.");
            // Each note becomes a sentence of its own: "two folders were skipped" is added as "
            // Two folders were skipped."
            for (const QString& note : res->notes)
                text += QLatin1Char(' ') + note.left(1).toUpper() + note.mid(1) + QLatin1Char('.');
        }
        info_->setText(text);
    } else {
        static const QStringList clear = {QStringLiteral("No broken files. All clear \u2713"),
                                          QStringLiteral("No extra copies. All clear \u2713"),
                                          QStringLiteral("Nothing worth a look right now \u2713")};
        info_->setText(clear[std::clamp(k, 0, 2)]);
    }
    // The Look list leaves the button off however many files it has, since those are for the user
    // to test and judge.
    fix_->setEnabled(n > 0 && k != problems::Look);
    label_fix();
}

void HealthPage::label_fix() {
    const int k = std::clamp(kind_->currentIndex(), 0, 2);
    const auto* sel = table_->selectionModel();
    // Counts rows, not cells; a selected row has several selected cells.
    const auto n = sel ? std::int64_t(sel->selectedRows().size()) : 0;
    static const QStringList plural = {QStringLiteral("broken files"),
                                       QStringLiteral("extra copies"), QStringLiteral("files")};
    static const QStringList single = {QStringLiteral("broken file"), QStringLiteral("extra copy"),
                                       QStringLiteral("file")};
    const auto total = std::int64_t(items().size());
    // A selection takes precedence over the total. Among 12 extra copies, 3 selected rows give
    // "Remove 3 selected" and none give "Remove all 12 extra copies"; a list of one gives "Remove
    // the 1 extra copy", and an empty list the neutral label.
    if (n > 0)
        fix_->setText(QStringLiteral("Remove ") + numbers::thousands(n) +
                      QStringLiteral(" selected"));
    else if (total == 1)
        fix_->setText(QStringLiteral("Remove the 1 ") + single[k]);
    else if (total > 1)
        fix_->setText(QStringLiteral("Remove all ") + numbers::thousands(total) + QLatin1Char(' ') +
                      plural[k]);
    else
        fix_->setText(QStringLiteral("Move to Quarantine"));
}

}  // namespace pages
