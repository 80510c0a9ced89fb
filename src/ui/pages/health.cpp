/*
 * Shows three lists of problem files, moves chosen ones to Quarantine, undoes such a move and
 * empties Quarantine. The slow work runs in worker jobs that get copies of what they need and hand
 * their results to callbacks on the page. load() shows a remembered list at once and starts a
 * fresh check, whose result landed() accepts if it is still the newest one asked for. During a
 * move and while its result is on view, holding_ keeps the list in place, so the outcome marks
 * stay on the right rows. changing_files() keeps a second run from changing files at the same
 * time.
 */
#include "ui/pages/health.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QShowEvent>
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
#include "ui/pages/dialogs.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/preview.h"

namespace pages {

namespace {

using Result = std::shared_ptr<const problems::ListResult>;

// One file's outcome during a move, as a row of the job's `step`.
struct RowOutcome {
    // Index into the list handed to the move. It is the table row as well, because holding_ keeps
    // that list on screen.
    std::int64_t row = 0;
    problems::Outcome outcome;
};

// The position here is the picker index, which the page compares with problems::Broken, Copies and
// Look and hands to health_list() as the kind. Reordering the names would put them on the wrong
// lists.
const QStringList kNames = {QStringLiteral("Broken files"), QStringLiteral("Extra copies"),
                            QStringLiteral("Worth a look")};

// What the page keeps on the services, so it lives as long as the run: the last result of each
// list and the last Quarantine size counted. Nothing else reads it.
class Memory : public QObject {
public:
    using QObject::QObject;
    // Keyed by picker index; a missing key means that list has not been worked out yet.
    std::map<int, Result> cache;
    // Number of files, then bytes; empty until a first count has come back.
    std::optional<std::pair<std::int64_t, std::int64_t>> qsize;

    static Memory& of(services::Services& services) {
        const QString name = QStringLiteral("health_memory");
        // Found by its name; the class has no meta-object of its own to find it by.
        QObject* kept = services.findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
        if (auto* m = dynamic_cast<Memory*>(kept)) return *m;
        // The services become its Qt parent and so its owner. A page built later finds the same
        // object and can show its lists without waiting.
        auto* m = new Memory(&services);
        m->setObjectName(name);
        return *m;
    }
};

// A tooltip that shows its text as it is, whatever characters a file name holds.
QString plain_tip(const QString& text) {
    // Qt guesses whether a tooltip is rich text, so a file name with tags in it could be read as
    // markup. Converting escapes such characters and keeps the line breaks. Empty text stays
    // empty, which shows no tooltip at all.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

// Gives "1 file", "0 files" and "2 files"; it suits words whose plural just adds an s.
QString with_s(std::int64_t n, const QString& word) {
    return numbers::thousands(n) + QLatin1Char(' ') + word +
           (n == 1 ? QString() : QStringLiteral("s"));
}

// Lets items() return a reference even when no list is shown; a local vector would be gone by the
// time the caller read it.
const std::vector<problems::Entry>& no_entries() {
    static const std::vector<problems::Entry> none;
    return none;
}

QLabel* muted(QWidget* parent, bool wrap) {
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("muted"));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    return l;
}

}  // namespace

Summary move_summary(const problems::MoveResult& res) {
    // Files left because their kept copy is gone get a sentence of their own, so they are taken
    // out here: 5 skipped with 2 of that sort reads as 3 skipped and 2 left in place.
    const std::int64_t skipped = res.skipped() - res.kept_gone;
    const QString head =
        res.stopped ? QStringLiteral("Stopped. Moved ") + numbers::thousands(res.n) +
                          QStringLiteral(" of ") + numbers::thousands(res.total) +
                          QStringLiteral(" files to Quarantine")
                    : QStringLiteral("Done: moved ") + with_s(res.n, QStringLiteral("file")) +
                          QStringLiteral(" to Quarantine");
    // Each folder is named with its parent, in quotes: a Quarantine folder inside Karaoke reads as
    // "Karaoke\Quarantine", which tells apart folders of the same name in different libraries.
    QStringList names;
    for (const QString& q : res.qdirs)
        names << QLatin1Char('"') + paths::name(paths::parent(q)) + QLatin1Char('\\') +
                     paths::name(q) + QLatin1Char('"');
    // Three names read as A, B and C; a single one stands alone. With no folder the text stays
    // empty.
    QString where;
    if (names.size() == 1)
        where = names.front();
    else if (names.size() > 1)
        where = names.mid(0, names.size() - 1).join(QStringLiteral(", ")) +
                QStringLiteral(" and ") + names.back();
    const QString beside = res.qdirs.size() == 1
                               ? QStringLiteral("beside your library")
                               : QStringLiteral("each beside its own library folder");
    QString detail;
    if (res.n != 0)
        detail += QStringLiteral("Nothing was deleted. They're in ") + where +
                  QStringLiteral(", ") + beside + QLatin1Char('.');
    if (res.fine != 0)
        detail += QLatin1Char(' ') + numbers::thousands(res.fine) +
                  QStringLiteral(" turned out fine on a second check and were left alone.");
    if (skipped != 0)
        detail += QLatin1Char(' ') + numbers::thousands(skipped) +
                  QStringLiteral(" were skipped (already gone, or open in another program).");
    if (res.kept_gone != 0)
        detail += QLatin1Char(' ') + numbers::thousands(res.kept_gone) +
                  QStringLiteral(
                      " were left in place because the copy that stays is gone or "
                      "has changed.");
    detail += QStringLiteral(" Rescan in your karaoke program so it stops listing them.");
    // The sentences after the first begin with a space. When nothing was moved the first is
    // missing, and trimming removes the space left in front.
    detail = detail.trimmed();

    return {head, detail};
}

Summary purge_summary(std::int64_t n, std::int64_t freed, std::int64_t failed, bool stopped) {
    QString detail;
    // Failures are told ahead of a stop, and "Quarantine is empty" appears when there was neither.
    if (failed != 0)
        detail = numbers::thousands(failed) +
                 QStringLiteral(
                     " couldn't be deleted (open in another program?). They're still "
                     "in Quarantine.");
    else if (stopped)
        detail = QStringLiteral("Stopped: the files not reached yet are still in Quarantine.");
    else
        detail = QStringLiteral("Quarantine is empty.");
    return {QStringLiteral("Deleted ") + with_s(n, QStringLiteral("file")) +
                QStringLiteral(" for good, freeing ") + gb(freed),
            detail};
}

QString purge_failure(const QString& error) {
    return error + QStringLiteral(
                       "\nFiles deleted before this are gone for good; the rest are "
                       "still in Quarantine.");
}

// ---- ListPicker ------------------------------------------------------------------------------

ListPicker::ListPicker(const QStringList& names, const QStringList& tips, QWidget* parent)
    : QWidget(parent), names_(names) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < names_.size(); ++i) {
        auto* b = new QPushButton(names_[i], this);
        b->setObjectName(QStringLiteral("seg"));
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        if (i < tips.size()) b->setToolTip(tips[i]);
        // The index is captured by value, so each button keeps its own number after the loop has
        // moved on.
        connect(b, &QPushButton::clicked, this, [this, i] { setCurrentIndex(i); });
        row->addWidget(b);
        btns_.push_back(b);
    }
    row->addStretch(1);
    // Checked directly rather than through setCurrentIndex(), so no signal goes out while the
    // picker is being built.
    if (!btns_.empty()) btns_.front()->setChecked(true);
}

void ListPicker::setCurrentIndex(int i) {
    if (i < 0 || i >= int(btns_.size())) return;
    // Done before the early return below on purpose. A click on a checkable button toggles it, so
    // clicking the list already chosen would uncheck it; this loop checks it again.
    for (int j = 0; j < int(btns_.size()); ++j) btns_[std::size_t(j)]->setChecked(j == i);
    if (i == i_) return;
    // Stored before the signal, because the page's handler reads currentIndex() to decide what to
    // load.
    i_ = i;
    Q_EMIT currentIndexChanged(i);
}

void ListPicker::set_count(int i, std::optional<std::int64_t> n) {
    if (i < 0 || i >= int(btns_.size())) return;
    // Built from the stored name, not from the button's present text, so repeated counts replace
    // each other: "Extra copies (12)" becomes "Extra copies (9)". Without a number the bare name
    // returns.
    btns_[std::size_t(i)]->setText(n ? names_[i] + QStringLiteral(" (") + numbers::thousands(*n) +
                                           QLatin1Char(')')
                                     : names_[i]);
}

// ---- ProblemModel ----------------------------------------------------------------------------

void ProblemModel::set_items(Items items) {
    beginResetModel();
    items_ = std::move(items);
    // Marks are keyed by row number, so they would land on unrelated files if they outlived the
    // list they belong to.
    marks_.clear();
    endResetModel();
}

void ProblemModel::mark(int row, const problems::Outcome& outcome) {
    if (row < 0 || row >= rowCount()) return;
    marks_[row] = outcome;
    // Both columns are announced: a moved file greys its name in the first and changes its text
    // and colour in the second.
    Q_EMIT dataChanged(index(row, 0), index(row, 1));
}

int ProblemModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent gets 0. A null list counts as empty.
    return parent.isValid() || !items_ ? 0 : int(items_->size());
}

int ProblemModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ProblemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("File") : QStringLiteral("Why");
}

QVariant ProblemModel::data(const QModelIndex& index, int role) const {
    // This check also covers a null list, since rowCount() is then 0 and no row passes. The
    // dereference below relies on it.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const problems::Entry& e = (*items_)[std::size_t(index.row())];
    const auto mark = marks_.find(index.row());
    // Null means the file has not been handled by a move, and the row shows its plain reason.
    const problems::Outcome* outcome = mark == marks_.end() ? nullptr : &mark->second;
    if (index.column() == 0) {
        switch (role) {
            case Qt::DisplayRole:
                return preview::nice(e.path);
            case Qt::ToolTipRole:
                return plain_tip(preview::nice(e.path) +
                                 QStringLiteral("\nDouble-click to test-play"));
            case Qt::ForegroundRole:
                if (outcome && outcome->kind == problems::Outcome::Moved) return QColor(Qt::gray);
                return {};
            default:
                return {};
        }
    }
    // Shared by the cell and its tooltip so the two agree. A skipped file with reason "open" and
    // why "Empty" reads "Skipped (open)  ·  Empty", while a file found fine loses its old reason,
    // which no longer holds.
    const auto shown = [&e, outcome] {
        if (!outcome) return e.why;
        if (outcome->kind == problems::Outcome::Fine)
            return QStringLiteral("Fine on a second check - left alone");
        QString text = outcome->kind == problems::Outcome::Moved
                           ? QStringLiteral("\u2713 Moved to Quarantine")
                           : QStringLiteral("Skipped (") + outcome->reason + QLatin1Char(')');
        if (!e.why.isEmpty()) text += QStringLiteral("  \u00b7  ") + e.why;
        return text;
    };
    switch (role) {
        case Qt::DisplayRole:
            return shown();
        case Qt::ToolTipRole:
            // The whole text, also when the cell has to cut it.
            return plain_tip(shown());
        case Qt::ForegroundRole:
            if (!outcome) return {};
            if (outcome->kind == problems::Outcome::Fine) return QColor(Qt::cyan);
            return QColor(outcome->kind == problems::Outcome::Moved ? Qt::green : Qt::yellow);
        default:
            return {};
    }
}

// ---- HealthPage: layout and controls ---------------------------------------------------------

HealthPage::HealthPage(services::Services& services, app::Shell&, QWidget* parent)
    : QWidget(parent), services_(services) {
    auto* lay = new QVBoxLayout(this);
    // The page's rows sit a little closer than the default, so all of them (the duplicates list's
    // included) fit a 600 px tall window with the loading banner showing.
    lay->setContentsMargins(9, 6, 9, 6);
    lay->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Fix problems safely"), this);
    title->setObjectName(QStringLiteral("h1"));
    lay->addWidget(title);
    auto* note = muted(this, true);
    note->setText(
        QStringLiteral("Nothing is deleted. Files move to a Quarantine folder beside your library, "
                       "and every fix can be undone from History."));
    lay->addWidget(note);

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
    const config::Json& dupes_map = config::get_map(services_.settings().values(), "dupes");
    across_->setChecked(config::get_bool(dupes_map, "across_folders", true));
    // Connected after the stored value is set; otherwise restoring the tick could run
    // across_changed(), which saves the settings and loads a list while the page is still being
    // built.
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

    model_ = new ProblemModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("table"));
    // Comes before the connections to selectionModel() below: setModel() gives the view a new
    // selection model, and connections to an earlier one would not follow.
    table_->setModel(model_);
    fit_columns(table_, 1);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setToolTip(QStringLiteral("Double-click to test-play it in the panel on the right"));
    preview_ = new preview::Preview(this);
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now) {
                const auto& list = items();
                // An invalid index becomes -1, and a row outside the current list is refused too;
                // both send an empty path, which clears the preview's file.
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

    info_ = muted(this, false);
    info_->setObjectName(QStringLiteral("info"));
    lay->addWidget(info_);
    activity_ = new activity::Activity(this);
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
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { label_fix(); });
    lay->addLayout(footer({show, empty_}, fix_));

    // The lists are warmed once the library has loaded, never while the page is built.
    if (services_.library().ready())
        QTimer::singleShot(0, this, [this] { warm_up(); });
    else
        connect(&services_.library(), &services::Library::library_ready, this,
                [this] { warm_up(); });
    // After every change to the library (a scan, a move on another page) the picker's counts
    // are worked out again, so they never tell the sizes of lists from before the change.
    connect(&services_, &services::Services::index_changed, this, [this] {
        if (services_.library().ready()) warm_up();
    });
}

HealthPage::~HealthPage() = default;

// The reference is good while shown_ keeps its present list. Code that loads or renders a list
// must fetch it again afterwards.
const std::vector<problems::Entry>& HealthPage::items() const {
    return shown_ ? shown_->items : no_entries();
}

void HealthPage::showEvent(QShowEvent* event) {
    load();
    QWidget::showEvent(event);
}

// A held list still shows the outcomes of a move, so an outside refresh leaves it alone;
// done_looking() loads afresh later.
void HealthPage::refresh() {
    if (!holding_) load();
}

void HealthPage::kind_changed() {
    // With a finished result on view, calling load() directly would do nothing, because it returns
    // while the list is held. Closing the panel lifts the hold first.
    if (holding_ && activity_->isVisible() && !activity_->busy()) {
        activity_->close_result();  // its `closed` loads the newly chosen list
        return;
    }
    load();
}

void HealthPage::done_looking() {
    // Must be cleared before load(), which returns at once while it is set. Enabling the picker
    // here also covers a failed move, after which it is still disabled.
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

void HealthPage::across_changed(bool on) {
    config::Json& settings = services_.settings().values();
    // A missing entry, or one that is not an object, is replaced by an empty object, so the key
    // can be set below.
    if (!settings.contains("dupes") || !settings["dupes"].is_object())
        settings["dupes"] = config::Json::object();
    settings["dupes"]["across_folders"] = on;
    save_settings();
    // The job copies the settings when it starts, so the new value has to be stored before this
    // call.
    load();
}

void HealthPage::add_history() {
    const QString chosen = dialogs().open_file(
        this, QStringLiteral("Velmora Host history (velmorahost.db)"), QString(),
        QStringLiteral("Velmora Host database (*.db);;All files (*)"));
    // An empty path means the dialog was cancelled, and nothing changes.
    if (chosen.isEmpty()) return;
    config::Json& settings = services_.settings().values();
    if (!settings.contains("dupes") || !settings["dupes"].is_object())
        settings["dupes"] = config::Json::object();
    // Asking for a missing key creates a null entry, which the next line turns into an array. It
    // is a reference, so the addition below goes straight into the settings.
    config::Json& dbs = settings["dupes"]["history_dbs"];
    if (!dbs.is_array()) dbs = config::Json::array();
    const std::string text = chosen.toStdString();
    // Paths are compared as exact text. Picking the same file twice adds nothing and saves
    // nothing, but the list is still loaded again.
    if (std::find(dbs.begin(), dbs.end(), config::Json(text)) == dbs.end()) {
        dbs.push_back(text);
        save_settings();
    }
    load();
}

void HealthPage::reveal() {
    const QModelIndex current = table_->currentIndex();
    const auto& list = items();
    // Works on the current row, not the selection, so one file is shown even when several are
    // selected.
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
        // Requests made during a run fold into one: three calls while a job is busy lead to a
        // single further run. That run is needed because the busy job holds copies of the older
        // settings and groups.
        warm_again_ = true;
        return;
    }
    // Settings, groups and path are taken here and captured by value, so the job does not reach
    // into the page or the services for them while it works.
    const config::Json settings = services_.settings().values();
    const services::DupeGroups groups = services_.library().dupe_groups();  // null: no groups
    const QString db_path = services_.db_path();
    auto* job = worker::make(services_, [settings, groups, db_path](worker::Job&) {
        db::Connection& con = db::connect(db_path);
        // Stands in for the groups when the pointer is null. It lives for the whole job because
        // health_list() is given a reference to one or the other.
        const std::vector<dupes::Group> none;
        std::vector<Result> lists;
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
            // Warming fills the cache and the counts on the picker but does not touch the table;
            // load() shows these lists later.
            memory.cache[k] = lists[std::size_t(k)];
            kind_->set_count(k, std::int64_t(memory.cache[k]->items.size()));
        }
    });
    // Waits for the job object to go away rather than for its lists, so the waiting run does not
    // depend on this one having delivered a result.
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
    // While rows are being marked, or a result is still being read, replacing the list would put
    // the outcomes beside other files.
    if (holding_ || activity_->busy()) return;
    const int k = kind_->currentIndex();
    if (!services_.library().ready()) {
        shown_.reset();
        // A null list empties the table and clears any marks, so nothing from an earlier list
        // stays in view.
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
    kind_note_->setText(notes[std::clamp(k, 0, 2)]);
    across_->setVisible(k == problems::Copies);
    hist_->setVisible(k == problems::Copies);
    hist_btn_->setVisible(k == problems::Copies);
    if (const auto it = memory.cache.find(k); it != memory.cache.end()) {
        // render() writes the info line itself, so the note about checking is added afterwards;
        // the other way round it would be overwritten.
        render(k, it->second, false);
        info_->setText(info_->text() + QStringLiteral("   \u00b7   checking for changes\u2026"));
    } else {
        shown_.reset();
        model_->set_items(nullptr);
        info_->setText(QStringLiteral("Looking through your library\u2026  \u23f3"));
    }
    // Must follow render(), which may enable the button. It stays off until landed() has shown a
    // checked list, so a move cannot start from a remembered one.
    fix_->setEnabled(false);
    // The last known size is shown at once; label_empty() below then counts again.
    if (memory.qsize) {
        show_qsize(*memory.qsize);
    } else {
        empty_->setText(QStringLiteral("Quarantine: counting\u2026"));
        empty_->setEnabled(false);
    }
    label_empty();
    // Makes the results of earlier jobs out of date: landed() compares the number a job started
    // with against this one. It has to be raised before start_load() copies it.
    ++gen_;
    if (load_job_) {
        // One list job at a time: the running one stops where it polls, this one waits for it.
        load_job_->stop();
        // A flag, not a queue: going from list 0 to 1 to 2 while a job runs leads to one more job,
        // for list 2.
        load_waiting_ = true;
        return;
    }
    start_load();
}

void HealthPage::start_load() {
    // The number and the list are read when the job starts, not when it was asked for, so a load
    // that had to wait works on the latest choice.
    const int gen = gen_;
    const int k = kind_->currentIndex();
    const config::Json settings = services_.settings().values();
    const services::DupeGroups groups = services_.library().dupe_groups();
    const QString db_path = services_.db_path();
    auto* job = worker::make(services_, [k, settings, groups, db_path](worker::Job& j) {
        // Used when there are no duplicate groups yet, so the check still gets a list to read.
        const std::vector<dupes::Group> none;
        return Result(std::make_shared<const problems::ListResult>(problems::health_list(
            db::connect(db_path), k, settings, groups ? *groups : none, j.should_stop())));
    });
    // Frees the slot and starts the waiting load, if there is one. Both endings of the job call
    // it, because a failure that kept the slot would leave later loads waiting for good.
    auto next = [this] {
        load_job_ = nullptr;
        if (!load_waiting_) return;
        load_waiting_ = false;
        start_load();
    };
    job->on_done<Result>(this, [this, gen, k, next](const Result& res) {
        // Runs first, so the waiting load starts even when landed() drops this result.
        next();
        landed(gen, k, res);
    });
    connect(job, &worker::Job::failed, this, [this, gen, next](const QString& error) {
        next();
        // A failure of an outdated job is not shown, as the user has already moved on to another
        // load.
        if (gen == gen_)
            info_->setText(QStringLiteral("Couldn't check the library: ") + error.left(120));
    });
    load_job_ = job;
    job->start();
}

void HealthPage::landed(int gen, int k, const Result& res) {
    // Drops a result that is missing, cut short by a stop or overtaken by a newer load, and one
    // that arrives while the list is held or the panel is busy.
    if (!res || res->stopped || gen != gen_ || holding_ || activity_->busy()) return;
    Memory& memory = Memory::of(services_);
    const auto it = memory.cache.find(k);
    // Compared before the cache is overwritten below. If the fresh check found what is already
    // shown, the table is left as it is, so the user's selection survives it.
    const bool same =
        it != memory.cache.end() && *it->second == *res && shown_ && shown_->items == res->items;
    memory.cache[k] = res;
    render(k, res, same);
}

void HealthPage::render(int k, const Result& res, bool keep_table) {
    // Set first, since items() and label_fix() read it. When the table is kept, the model goes on
    // holding the earlier, equal list through its own shared pointer.
    shown_ = res;
    const auto n = std::int64_t(res->items.size());
    kind_->set_count(k, n);
    if (k == problems::Copies) hist_->setText(res->hist);
    // A new list resets the model, which drops the selection and the marks; hence the choice to
    // skip it for an unchanged list.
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
            // Each note gets a capital and a full stop: "one folder was left out" becomes "One
            // folder was left out."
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
    // The third list is for looking and testing, so the button stays off there however many files
    // it holds.
    fix_->setEnabled(n > 0 && k != problems::Look);
    label_fix();
}

void HealthPage::label_fix() {
    const int k = std::clamp(kind_->currentIndex(), 0, 2);
    const auto* sel = table_->selectionModel();
    const auto n = sel ? std::int64_t(sel->selectedRows().size()) : 0;
    static const QStringList plural = {QStringLiteral("broken files"),
                                       QStringLiteral("extra copies"), QStringLiteral("files")};
    static const QStringList single = {QStringLiteral("broken file"), QStringLiteral("extra copy"),
                                       QStringLiteral("file")};
    const auto total = std::int64_t(items().size());
    // The label tells what apply() would take: with 40 broken files, 3 selected gives "Remove 3
    // selected" and no selection gives "Remove all 40 broken files". A list of one reads "Remove
    // the 1 extra copy".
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

// ---- Moving chosen files to Quarantine -------------------------------------------------------

bool HealthPage::changing_files() const {
    // The undo of a move reports in this page's panel, so a running panel covers it too.
    return job_ || undo_job_ || activity_->running();
}

void HealthPage::apply() {
    if (!shown_ || changing_files()) return;
    // Left empty when nothing is selected, which stands for the whole list both in the count below
    // and in the move.
    std::vector<std::int64_t> rows;
    if (const auto* sel = table_->selectionModel()) {
        for (const QModelIndex& i : sel->selectedRows()) rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    }
    // The job captures this pointer too, so the entries it works through live until it ends,
    // whatever shown_ points to by then.
    const Result list = shown_;
    const auto count = rows.empty() ? std::int64_t(list->items.size()) : std::int64_t(rows.size());
    if (count == 0) return;
    if (!dialogs().ask(this, QStringLiteral("Move to Quarantine"),
                       QStringLiteral("Move ") + nfiles(count) +
                           QStringLiteral(" to the Quarantine folder beside your library?\n\n"
                                          "Nothing is deleted, and you can undo it from "
                                          "History.")))
        return;
    fix_->setEnabled(false);
    kind_->setEnabled(false);
    // From here load() and refresh() leave the table alone, so the row numbers the job reports
    // keep their meaning. The hold outlasts the job and ends when the result is closed, undone or
    // followed by an emptying of Quarantine.
    holding_ = true;
    // Files from the broken list are tested once more before they move; the other lists go without
    // this second check.
    const bool recheck = kind_->currentIndex() == problems::Broken;
    // Removes the count from the picker text: "Broken files (12)" becomes "Broken files".
    const QString label = kind_->currentText().section(QStringLiteral(" ("), 0, 0);
    info_->setText({});
    const config::Json settings = services_.settings().values();
    const QString db_path = services_.db_path();
    auto* job =
        worker::make(services_, [list, rows, settings, label, recheck, db_path](worker::Job& j) {
            // Sends each file's outcome along with the progress figures, so step() can mark the
            // row without asking the job anything.
            auto tick = [&j](std::int64_t handled, std::int64_t total, const QString& name,
                             std::int64_t row, const problems::Outcome& outcome) {
                j.tick(int(handled), int(total), name, worker::pack(RowOutcome{row, outcome}));
            };
            return problems::move_to_quarantine(db::connect(db_path), list->items, rows, settings,
                                                label, recheck, tick, j.should_stop());
        });
    // Set before the job starts, so changing_files() refuses another move, undo or emptying from
    // this point on.
    job_ = job;
    // Becomes null when the job is deleted, so pressing Stop late does nothing instead of reaching
    // a dead object.
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        QStringLiteral("Moving ") + numbers::thousands(count) +
            QStringLiteral(" files to Quarantine"),
        count,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Nothing is deleted. Each file is moved, then checked, one at "
                       "a time."));
    // The connections are made before start(), so no early progress or quick ending is missed.
    connect(job, &worker::Job::step, this, &HealthPage::step);
    job->on_done<problems::MoveResult>(this,
                                       [this](const problems::MoveResult& res) { moved(res); });
    connect(job, &worker::Job::failed, this, &HealthPage::move_failed);
    job->start();
}

void HealthPage::step(int n, int total, const QString& current, const QVariantList& rows) {
    activity_->step(n, total, current);
    int last = -1;
    // One signal can bring the outcomes of several files, or none at all.
    for (const QVariant& v : rows) {
        const RowOutcome& row = worker::unpack<RowOutcome>(v);
        const int r = int(row.row);
        // A row outside the table is passed over, so neither the model nor items() is read beyond
        // its end.
        if (r < 0 || r >= model_->rowCount()) continue;
        const problems::Outcome& outcome = row.outcome;
        model_->mark(r, outcome);
        last = r;
        // Skipped and fine files are still in their place, so they keep their selection and their
        // preview.
        if (outcome.kind != problems::Outcome::Moved) continue;
        // A moved file is no longer where the row says: its row is deselected so its outcome
        // colour shows, and the preview lets go of it.
        const QModelIndex at = model_->index(r, 0);
        table_->selectionModel()->select(at,
                                         QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        if (preview_->path() == items()[std::size_t(r)].path) preview_->show_file({});
    }
    // Scrolls once for the whole batch, to the last row marked, rather than once per file.
    if (last >= 0) table_->scrollTo(model_->index(last, 0));
}

void HealthPage::move_failed(const QString& error) {
    // holding_ stays set here, so the marks can still be read next to the message; closing the
    // panel lifts it and loads a fresh list.
    job_ = nullptr;
    activity_->finish(QStringLiteral("Stopped because of a problem"),
                      error + QStringLiteral("\nEverything moved before this is safe in "
                                             "Quarantine and can be undone from History."),
                      {}, false);
    // Files may have moved before the failure, so the library is told about a change here as well.
    services_.library().data_changed();
}

// ---- Move result and undo --------------------------------------------------------------------

void HealthPage::moved(const problems::MoveResult& res) {
    job_ = nullptr;
    if (kind_->currentIndex() == problems::Copies) {
        // Groups left with one copy are no longer duplicates; the rebuild replaces them soon.
        QSet<QString> gone;
        // Collects the paths of the list on view, for a quick lookup while the groups are gone
        // through below.
        for (const problems::Entry& e : items()) gone.insert(e.path);
        if (const services::DupeGroups groups = services_.library().dupe_groups()) {
            // A new vector replaces the old one instead of being edited in place, because a list
            // job that is still running may hold the old one.
            auto kept = std::make_shared<std::vector<dupes::Group>>();
            for (const dupes::Group& g : *groups) {
                // A copy can be made of several files and counts as left when none of them is on
                // the list. A group of three copies with two listed ends at 1 and is dropped; with
                // one listed it ends at 2 and stays.
                int left = 0;
                for (const auto& copy : g.copies)
                    if (std::none_of(copy.begin(), copy.end(),
                                     [&gone](const QString& p) { return gone.contains(p); }))
                        ++left;
                if (left > 1) kept->push_back(g);
            }
            services_.library().set_dupe_groups(std::move(kept));
        }
    }
    // Follows the new groups, so a check started by this change reads the shortened ones.
    services_.library().data_changed();

    const Summary summary = move_summary(res);
    std::vector<activity::Action> acts;
    // At most three folder buttons are offered, so five Quarantine folders still give three. With
    // more than one, each is named after the library folder it lies in.
    for (int i = 0; i < std::min<int>(3, int(res.qdirs.size())); ++i) {
        const QString q = res.qdirs[i];
        acts.emplace_back(res.qdirs.size() == 1
                              ? QStringLiteral("Open Quarantine folder")
                              : QStringLiteral("Open ") + paths::name(paths::parent(q)),
                          [q] { activity::open_folder(q); });
    }
    // If nothing moved there is nothing to undo, and neither of these two buttons appears.
    if (res.n != 0) {
        const QString batch = res.batch;
        acts.emplace_back(QStringLiteral("Undo this"), [this, batch] { undo(batch); });
        acts.emplace_back(QStringLiteral("Empty Quarantine to free space\u2026"),
                          [this] { empty_quarantine(); });
    }
    label_empty();
    activity_->finish(summary.head, summary.detail, std::move(acts));
    // The picker works again while the result is still on view; choosing another list then closes
    // the result through kind_changed().
    kind_->setEnabled(true);
}

void HealthPage::undo(const QString& batch) {
    if (job_ || undo_job_) return;
    undo_job_ =
        undo_in_background(services_, *activity_, batch, QStringLiteral("files where they were"),
                           [this] { holding_ = false; });
}

// ---- Quarantine size -------------------------------------------------------------------------

void HealthPage::show_qsize(const Size& qsize) {
    // The button keeps its text while the panel is busy. The figure is not lost, as label_empty()
    // stores it before calling here.
    if (activity_->busy()) return;
    const auto [n, size] = qsize;
    if (n != 0)
        empty_->setText(QStringLiteral("Empty Quarantine (") + with_s(n, QStringLiteral("file")) +
                        QStringLiteral(", ") + gb(size) + QLatin1Char(')'));
    else
        empty_->setText(QStringLiteral("Quarantine is empty"));
    // Also off while a listing is under way, so a second click cannot ask for another one.
    empty_->setEnabled(n != 0 && !list_job_);
}

void HealthPage::label_empty() {
    // One count runs at a time; a call made meanwhile starts no second one.
    if (qjob_) return;
    const QString db_path = services_.db_path();
    auto* job = worker::make(services_, [db_path](worker::Job&) {
        const auto [n, bytes] = quarantine::quarantine_size(db::connect(db_path));
        return Size{n, bytes};
    });
    job->on_done<Size>(this, [this](const Size& size) {
        qjob_ = nullptr;
        // Kept beyond the page, so the next load() can show a size at once instead of "counting…".
        Memory::of(services_).qsize = size;
        show_qsize(size);
    });
    // Clearing the pointer lets a later call count again; the button keeps the text it had.
    connect(job, &worker::Job::failed, this, [this](const QString&) { qjob_ = nullptr; });
    qjob_ = job;
    job->start();
}

// ---- Emptying Quarantine ---------------------------------------------------------------------

void HealthPage::pick_list(int kind, bool unless_busy) {
    // The picker is disabled during a move, and that is what counts as busy here. A request for
    // the list already chosen changes nothing either way.
    if (unless_busy && !kind_->isEnabled()) return;
    kind_->setCurrentIndex(kind);
}

// Returns the reason when it refuses, and empty text when a listing has started or is already on
// its way. The warning itself comes later, once the listing is done.
QString HealthPage::empty_quarantine() {
    if (changing_files()) {
        const QString refusal = QStringLiteral(
            "Quarantine can't be emptied while files are being moved, put back or deleted. "
            "Try again once that has finished.");
        info_->setText(refusal);
        return refusal;
    }
    if (list_job_) return {};  // the listing is on its way; its warning follows
    // What is in Quarantine is listed afresh: the warning names this list and the emptying
    // deletes exactly this list.
    empty_->setEnabled(false);
    const QString db_path = services_.db_path();
    auto* job = worker::make(
        services_, [db_path](worker::Job&) { return quarantine::listing(db::connect(db_path)); });
    job->on_done<std::vector<quarantine::Listed>>(
        this, [this](const std::vector<quarantine::Listed>& rows) {
            // Cleared before the rows are handled, because show_qsize() keeps the button off while
            // this is set.
            list_job_ = nullptr;
            listed_for_emptying(rows);
        });
    connect(job, &worker::Job::failed, this, [this](const QString& error) {
        list_job_ = nullptr;
        // Turns the button back on if a size is known; it was switched off when the listing began.
        if (const auto& q = Memory::of(services_).qsize) show_qsize(*q);
        info_->setText(QStringLiteral("Couldn't look through Quarantine: ") + error.left(120));
    });
    list_job_ = job;
    job->start();
    return {};
}

void HealthPage::listed_for_emptying(const std::vector<quarantine::Listed>& rows) {
    std::int64_t size = 0;
    for (const quarantine::Listed& r : rows) size += r.bytes;
    const auto n = std::int64_t(rows.size());
    // The button now shows the same figures as the warning that follows. With no files it reads as
    // empty and no question is asked.
    show_qsize({n, size});
    if (n == 0) return;
    // Checked again because the listing took time, and a move or an undo may have started since
    // the button was pressed.
    if (changing_files()) {
        info_->setText(QStringLiteral(
            "Quarantine can't be emptied while files are being moved, put back or deleted. "
            "Try again once that has finished."));
        return;
    }
    const bool go = dialogs().confirm_destructive(
        this, QStringLiteral("Empty Quarantine"),
        QStringLiteral("Permanently delete ") + nfiles(n) + QStringLiteral(" (") + gb(size) +
            QStringLiteral(") from Quarantine?\n\nThis frees the space, but it can't be undone. "
                           "Only files this app put in Quarantine are deleted. Your library "
                           "itself isn't touched."),
        QStringLiteral("Delete ") + nfiles(n));
    // The box waited for the user: a move may have begun meanwhile.
    if (!go || changing_files()) return;
    // Hands on the very rows the user was asked about, so files that reach Quarantine later are
    // not deleted with them.
    purge(rows);
}

void HealthPage::purge(const std::vector<quarantine::Listed>& rows) {
    empty_->setEnabled(false);
    fix_->setEnabled(false);
    const auto n = std::int64_t(rows.size());
    const config::Json settings = services_.settings().values();
    const QString db_path = services_.db_path();
    auto* job = worker::make(services_, [rows, settings, db_path](worker::Job& j) {
        Purged out;
        out.result = quarantine::purge_listed(db::connect(db_path), settings, rows, j.ticker(),
                                              j.should_stop());
        // Read after the purge has returned, so the summary can tell a run that was stopped from
        // one that went through.
        out.stopped = j.stopped();
        return out;
    });
    // Shares the slot with the move job, so the two cannot overlap.
    job_ = job;
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        QStringLiteral("Deleting ") + nfiles(n) + QStringLiteral(" from Quarantine"), n,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Only files this app put in Quarantine."));
    // The row list is ignored here: these files come from Quarantine and have no row in the table.
    connect(job, &worker::Job::step, this,
            [this](int done, int total, const QString& current, const QVariantList&) {
                activity_->step(done, total, current);
            });
    job->on_done<Purged>(this, [this](const Purged& end) { purged(end); });
    connect(job, &worker::Job::failed, this, &HealthPage::purge_failed);
    job->start();
}

void HealthPage::purged(const Purged& end) {
    job_ = nullptr;
    const std::int64_t failed = end.result.could_not;
    const Summary summary =
        purge_summary(end.result.deleted, end.result.bytes, failed, end.stopped);
    // The last argument is true when no file was left behind, so a partly failed run is not
    // reported as a success.
    activity_->finish(summary.head, summary.detail, {}, failed == 0);
    // An emptying can be started from the result of a move, with the list still held; without this
    // the load() below would return at once.
    holding_ = false;
    kind_->setEnabled(true);
    services_.library().data_changed();
    load();
}

void HealthPage::purge_failed(const QString& error) {
    // Frees the slot, so changing_files() no longer counts this job once it has failed.
    job_ = nullptr;
    activity_->finish(QStringLiteral("Stopped because of a problem"), purge_failure(error), {},
                      false);
    // Some files may already have been deleted, so the change is announced as it is after a full
    // run.
    services_.library().data_changed();
}

}  // namespace pages
