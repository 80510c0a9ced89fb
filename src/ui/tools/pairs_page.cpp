/*
 * Searches the library for MP3 and CDG files that lack their partner, and for pairs that could be
 * zipped or unzipped, then fixes the chosen ones as one batch that can be undone. load() runs the
 * search in a job, found_of() sorts the result under the kind keys, landed() refills the kind box
 * and show_kind() copies one list into items_ and the table model. apply() asks first, then runs
 * fix() in a second job; done() reports the outcome and searches again. The key strings in KINDS()
 * tie these steps together, and table rows index straight into items_.
 */
#include "ui/tools/pairs_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <set>

#include "core/base/numbers.h"
#include "core/library/db.h"
#include "core/moves/journal.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/preview.h"

namespace pairs_page {

namespace {

// Works on a copy because QString::replace changes the string in place, and the patterns live in
// the shared KINDS() table. "Zip {} pairs" with 3 gives "Zip 3 pairs".
QString with_count(const QString& pattern, std::int64_t n) {
    return QString(pattern).replace(QStringLiteral("{}"), numbers::thousands(n));
}

}  // namespace

// The order here is the order in the kind box. Each key must also match the ones written out in
// found_of(), fix(), show_kind() and relabel(); a kind added here alone would list nothing, and
// fix() would treat its entries as files to retire.
const std::vector<Kind>& KINDS() {
    // Built once and never changed, so the pointers kind_of() hands out stay valid while the
    // program runs, even across a dialog or a new search.
    static const std::vector<Kind> kinds = {
        {QStringLiteral("no_mp3"), QStringLiteral("Lyrics (CDG) with no music beside them"),
         QStringLiteral("No MP3 with the same name. Won't play."),
         QStringLiteral("Move {} to Quarantine"),
         QStringLiteral("Move {} lyrics files with no music to Quarantine?"),
         QStringLiteral("Lyrics with no music"), QStringLiteral("moved {} to Quarantine")},
        {QStringLiteral("no_cdg"), QStringLiteral("Music (MP3) with no lyrics, in karaoke folders"),
         QStringLiteral("No CDG with the same name. Plays, but no lyrics."),
         QStringLiteral("Move {} to Quarantine"),
         QStringLiteral("Move {} MP3s with no lyrics to Quarantine? They play fine; only do this "
                        "if you don't want them."),
         QStringLiteral("Music with no lyrics"), QStringLiteral("moved {} to Quarantine")},
        {QStringLiteral("loose"), QStringLiteral("Loose pairs that could be zipped"),
         QStringLiteral("MP3 and CDG side by side. One zip each keeps them together."),
         QStringLiteral("Zip {} pairs"),
         QStringLiteral("Zip {} pairs? Each MP3 + CDG becomes one zip beside them; the loose "
                        "files go to Quarantine."),
         QStringLiteral("Zipped MP3+G pairs"), QStringLiteral("zipped {} pairs")},
        {QStringLiteral("zips"), QStringLiteral("Zipped pairs that could be unzipped"),
         QStringLiteral("For programs that want loose MP3 + CDG."), QStringLiteral("Unzip {} zips"),
         QStringLiteral("Unzip {} zips? The MP3 + CDG come out beside each zip; the zips go to "
                        "Quarantine."),
         QStringLiteral("Unzipped MP3+G zips"), QStringLiteral("unzipped {} zips")},
    };
    return kinds;
}

// Gives nullptr for an unknown key, which includes the kind box while it is still empty before the
// first search lands. Callers must check for it.
const Kind* kind_of(const QString& key) {
    for (const Kind& k : KINDS())
        if (k.key == key) return &k;
    return nullptr;
}

// The path that stands for an entry: the file itself, or the MP3 of a loose pair, since pairs are
// held as music first and CDG second. The table, the preview and the roots map all identify an
// entry by it.
QString first_path(const Entry& e) {
    if (const auto* pair = std::get_if<std::pair<QString, QString>>(&e)) return pair->first;
    return std::get<QString>(e);
}

// Three of the lists are single files and only "loose" holds pairs, so its entries take the other
// side of the variant. music_broken becomes a set because the model looks paths up in it for each
// cell of the second column.
Found found_of(const pairs::Found& f) {
    Found out;
    const auto singles = [](const QStringList& list) {
        std::vector<Entry> v;
        v.reserve(static_cast<std::size_t>(list.size()));
        for (const QString& p : list) v.emplace_back(p);
        return v;
    };
    out[QStringLiteral("no_mp3")] = singles(f.no_mp3);
    out[QStringLiteral("no_cdg")] = singles(f.no_cdg);
    std::vector<Entry> loose;
    loose.reserve(f.loose.size());
    for (const auto& pair : f.loose) loose.emplace_back(pair);
    out[QStringLiteral("loose")] = std::move(loose);
    out[QStringLiteral("zips")] = singles(f.zips);
    out.music_broken = QSet<QString>(f.music_broken.begin(), f.music_broken.end());
    return out;
}

// Picks the library folder a file lies in, or the file's own folder when none matches. The first
// match in list order wins, so with nested library folders their order decides. The folder is
// returned as it was spelled in the list, not in the folded form used for comparing.
QString root_of(const QString& path, const QStringList& library_folders, paths::Style style) {
    const QString p = paths::fold(paths::normalize(path, style), style);
    const QChar sep = paths::separator(style);
    for (const QString& r : library_folders) {
        if (r.trimmed().isEmpty()) continue;
        // A whole drive keeps its separator, so its prefix ends in two and never matches.
        const QString folder = paths::fold(paths::absolute(r, style), style);
        // The added separator keeps sibling folders apart: for C:\Songs, the file C:\Songs\a.mp3
        // matches but C:\Songs2\a.mp3 does not.
        if (p.startsWith(folder + sep)) return r;
    }
    return paths::parent(path, style);
}

// Handles the entries one by one inside a single journal batch, whose id goes back to the caller
// for undoing. An entry that throws is noted in bad and the loop goes on; an unknown key or a
// failure while setting up the batch throws out of the function instead.
FixResult fix(const QString& db_path, const std::vector<Entry>& chosen, const QString& key,
              const std::map<QString, QString>& roots, const config::Json& settings,
              const std::function<void(int n, int total, const QString& name)>& progress,
              const std::function<bool()>& should_stop) {
    const Kind* kind = kind_of(key);
    // Checked before the batch is started, so a wrong key leaves no empty batch behind.
    if (!kind) throw std::invalid_argument("unknown pair-check kind " + key.toStdString());
    db::Connection& con = db::connect(db_path);
    FixResult out;
    out.batch = journal::start_batch(con, QStringLiteral("quarantine"), kind->label);
    // Declared before fixes, so it is destroyed after it: the guard outlasts the object that works
    // within the batch.
    journal::BatchGuard guard(out.batch);
    // Each item is one job of core: its new files come in and its old ones go aside together.
    pairs::Fixes fixes(con, settings, out.batch);
    const int total = static_cast<int>(chosen.size());
    for (int i = 0; i < total; ++i) {
        // Stopping is looked at only between entries, so one that has begun is carried through.
        // Those already handled stay done and are counted in the result.
        if (should_stop && should_stop()) break;
        const Entry& item = chosen[static_cast<std::size_t>(i)];
        const QString first = first_path(item);
        const auto it = roots.find(first);
        const QString root = it != roots.end() ? it->second : paths::parent(first);
        try {
            if (key == QLatin1String("loose")) {
                // std::get throws if the entry is not a pair; being inside the try, that would
                // count as one skipped entry and not end the run.
                const auto& [music, cdg] = std::get<std::pair<QString, QString>>(item);
                fixes.zip_pair(music, cdg, root);
            } else if (key == QLatin1String("zips")) {
                fixes.unzip(first, root);
            } else {
                // Both no_mp3 and no_cdg end up here, as the check at the top has ruled out
                // unknown keys. The kind's label goes along as the reason.
                fixes.retire(first, root, kind->label);
            }
            ++out.ok;
        } catch (const std::exception& e) {
            out.bad.emplace_back(first, QString::fromUtf8(e.what()));
        }
        // Reported for failed entries too, so the count reaches the total unless the run is
        // stopped.
        if (progress) progress(i + 1, total, paths::name(first));
    }
    out.stopped = should_stop && should_stop();
    return out;
}

// Only the first failure is quoted, the rest are just counted. With key "loose", ok = 3 and one
// failure on a.mp3, head is "Done: zipped 3 pairs" and detail is "1 skipped (e.g. a.mp3: reason).
// Undo it any time from History."
ResultText result_text(const FixResult& r, const QString& key) {
    const Kind* kind = kind_of(key);
    ResultText out;
    out.head = (r.stopped ? QStringLiteral("Stopped. ") : QStringLiteral("Done: ")) +
               with_count(kind ? kind->phrase : QStringLiteral("fixed {}"), r.ok);
    QStringList lines;
    if (!r.bad.empty()) {
        const auto& [path, why] = r.bad.front();
        lines << numbers::thousands(static_cast<std::int64_t>(r.bad.size())) +
                     QStringLiteral(" skipped (e.g. ") + paths::name(path) + QStringLiteral(": ") +
                     why + QLatin1Char(')');
    }
    lines << QStringLiteral("Undo it any time from History");
    out.detail = lines.join(QStringLiteral(". ")) + QLatin1Char('.');
    out.ok = r.bad.empty();
    return out;
}

// ---- EntryModel ------------------------------------------------------------------------------

void EntryModel::set_entries(std::vector<Entry> entries, const QString& why, QSet<QString> other,
                             const QString& other_why) {
    // The views must learn of the swap through a reset, since rows may vanish. The reset also
    // clears the table's selection and current row without emitting their change signals, so
    // show_kind() updates the preview and the button itself.
    beginResetModel();
    entries_ = std::move(entries);
    why_ = why;
    other_ = std::move(other);
    other_why_ = other_why;
    endResetModel();
}

// Caps what is shown, not what is acted on: with nothing selected, chosen() returns all of items_,
// including entries beyond kMaxRows.
int EntryModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(std::min<std::size_t>(entries_.size(), kMaxRows));
}

int EntryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant EntryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry& e = entries_[static_cast<std::size_t>(index.row())];
    if (index.column() == 1) {
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
        // Files in the other_ set get their own explanation, the rest share the one of the kind.
        // show_kind() fills the set only for no_mp3.
        return !other_.isEmpty() && other_.contains(first_path(e)) ? other_why_ : why_;
    }
    const QString shown = paths::tidy(first_path(e));
    if (role == Qt::DisplayRole)
        return std::holds_alternative<QString>(e) ? shown : shown + QStringLiteral("  + .cdg");
    if (role == Qt::ToolTipRole) return shown + QStringLiteral("\nDouble-click to test-play");
    return {};
}

QVariant EntryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("File") : QStringLiteral("What's up");
}

// Overrides the table's middle eliding for the path column, so a path too long for it loses its
// start and keeps the file name readable.
void PathDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideLeft;
}

// ---- The page --------------------------------------------------------------------------------

PairsPage::PairsPage(services::Services& services, app::Shell&, QWidget* parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("pairs"));
    // Gives every kind an empty list, so looking one up before the first search finishes finds
    // nothing to show.
    for (const Kind& k : KINDS()) found_[k.key] = {};
    auto* lay = new QVBoxLayout(this);
    heading::add(
        lay, QStringLiteral("MP3+G pair check"),
        QStringLiteral(
            "A karaoke song is music (MP3) + lyrics (CDG) with the same name. This finds halves "
            "that "
            "lost their partner, and can zip or unzip pairs. Nothing is deleted: replaced files go "
            "to Quarantine and every change can be undone from History."));
    kind_ = new QComboBox;
    kind_->setObjectName(QStringLiteral("kind"));
    lay->addWidget(kind_);

    auto* row = new QHBoxLayout;
    model_ = new EntryModel(this);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("entries"));
    // Must come before the connections to selectionModel() below, because setModel() replaces the
    // selection model and they would stay tied to the old one.
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(0, 430);
    // The view does not take ownership of a delegate, so the table is made its parent to have it
    // deleted along with it.
    table_->setItemDelegateForColumn(0, new PathDelegate(table_));
    pages::fit_columns(table_, 1);
    preview_ = new preview::Preview;
    row->addWidget(table_, 1);
    row->addWidget(preview_);
    lay->addLayout(row, 1);

    info_ = new QLabel;
    info_->setObjectName(QStringLiteral("muted"));
    info_->setWordWrap(true);
    info_->setTextFormat(Qt::PlainText);
    lay->addWidget(info_);
    activity_ = new activity::Activity;
    lay->addWidget(activity_);
    again_ = new QPushButton(QStringLiteral("Check again"));
    again_->setObjectName(QStringLiteral("again"));
    go_ = new QPushButton;
    lay->addLayout(pages::footer({again_}, go_));

    connect(kind_, &QComboBox::currentIndexChanged, this, [this] { show_kind(); });
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { preview_->show_file(path_at(current.row())); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { relabel(); });
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        const QString p = path_at(index.row());
        if (!p.isEmpty()) preview_->test_play(p);
    });
    connect(again_, &QPushButton::clicked, this, [this] { load(); });
    connect(go_, &QPushButton::clicked, this, [this] { apply(); });
    // Comes last because load() already uses the label and the button made above.
    load();
}

PairsPage::~PairsPage() = default;

// Returns an empty path for a row outside items_. That covers row -1, which an invalid index gives
// when the table has no current row.
QString PairsPage::path_at(int r) const {
    if (r < 0 || r >= static_cast<int>(items_.size())) return {};
    return first_path(items_[static_cast<std::size_t>(r)]);
}

void PairsPage::load() {
    info_->setText(QStringLiteral("Looking through your library\u2026  \u23f3"));
    go_->setEnabled(false);
    // Each search takes the next number and its callbacks compare it with gen_. If search 2 is
    // still running when search 3 starts, the result of 2 is dropped whenever it arrives, even
    // after that of 3.
    const std::uint64_t gen = ++gen_;
    auto* job = worker::make(services_, [db = services_.db_path()](worker::Job&) {
        return found_of(pairs::find(db::connect(db)));
    });
    // Searches overlap freely; only the newest one is shown.
    job->on_done<Found>(this, [this, gen](const Found& found) {
        if (gen == gen_) landed(gen, found);
    });
    connect(job, &worker::Job::failed, this, [this, gen](const QString& message) {
        if (gen != gen_) return;
        // A failed search counts as finished as well. The lists from the search before it stay in
        // place; only the message and the button are updated.
        shown_gen_ = gen;
        info_->setText(QStringLiteral("\u26a0  Couldn't look through your library: ") +
                       message.left(300));
        relabel();
    });
    job->start();
}

void PairsPage::landed(std::uint64_t gen, const Found& res) {
    shown_gen_ = gen;
    found_ = res;
    // Has to be read before clear() resets it. It is -1 on the first landing, when the box is
    // still empty, and max(0, k) then picks the first kind; later landings keep the user's choice.
    const int k = kind_->currentIndex();
    {
        // Clearing, adding the first item and setting the index would each trigger show_kind() on
        // a half-filled box. Signals are held back until the box is complete, and show_kind() is
        // then called once.
        const QSignalBlocker block(kind_);
        kind_->clear();
        for (const Kind& kind : KINDS()) {
            const auto n = static_cast<std::int64_t>(found_[kind.key].size());
            kind_->addItem(
                kind.title + QStringLiteral("  (") + numbers::thousands(n) + QLatin1Char(')'),
                kind.key);
        }
        kind_->setCurrentIndex(std::max(0, k));
    }
    show_kind();
}

void PairsPage::show_kind() {
    const QString key = kind_->currentData().toString();
    const Kind* kind = kind_of(key);
    if (!kind) return;
    // Set before the model, so that path_at(), chosen() and relabel() read the same list the table
    // shows, in the same order.
    items_ = found_[key];
    model_->set_entries(items_, kind->explanation,
                        key == QLatin1String("no_mp3") ? found_.music_broken : QSet<QString>(),
                        QString::fromUtf8(kMusicBroken));
    preview_->show_file({});
    const auto n = static_cast<std::int64_t>(items_.size());
    info_->setText(n == 0 ? QStringLiteral("Nothing here \u2713")
                          : numbers::thousands(n) +
                                QStringLiteral(" found. Select some, or do them all."));
    relabel();
}

// Keeps the button in step with what chosen() would return: the selected rows, or the whole list
// if none is selected. With 12 loose pairs it reads "Zip 12 pairs", and "Zip 3 pairs" once three
// are selected.
void PairsPage::relabel() {
    const Kind* kind = kind_of(kind_->currentData().toString());
    if (!kind) return;
    const auto selected =
        static_cast<std::int64_t>(table_->selectionModel()->selectedRows().size());
    const std::int64_t n = selected != 0 ? selected : static_cast<std::int64_t>(items_.size());
    go_->setText(n == 0 ? QStringLiteral("Nothing to do") : with_count(kind->button, n));
    go_->setEnabled(n > 0 && !activity_->running() && !searching());
    go_->setToolTip(
        kind->key == QLatin1String("no_cdg")
            ? QStringLiteral("Only if you're sure: these play fine, they just have no lyrics.")
            : QString());
}

std::vector<Entry> PairsPage::chosen() const {
    // The set puts the rows in table order however they were clicked: selecting row 5 and then row
    // 2 handles 2 first.
    std::set<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        if (index.row() < static_cast<int>(items_.size())) rows.insert(index.row());
    if (rows.empty()) return items_;
    std::vector<Entry> out;
    out.reserve(rows.size());
    for (const int r : rows) out.push_back(items_[static_cast<std::size_t>(r)]);
    return out;
}

void PairsPage::apply() {
    const QString key = kind_->currentData().toString();
    const Kind* kind = kind_of(key);
    if (!kind || activity_->running()) return;
    // Taken once, before the question, so the number the user agrees to is the number of entries
    // handled.
    const std::vector<Entry> list = chosen();
    if (list.empty()) return;
    const auto n = static_cast<std::int64_t>(list.size());
    if (!dialogs::current().ask(
            this, QStringLiteral("MP3+G pair check"),
            with_count(kind->question, n) + QStringLiteral("\n\nYou can undo it from History.")))
        return;
    // The job gets its own copies: the page may search again and change kind meanwhile.
    const config::Json settings = services_.settings().values();
    const QStringList folders = config::get_text_list(settings, "library_folders");
    std::map<QString, QString> roots;
    // Worked out here from the library folders in the settings, under the same first_path() key
    // fix() uses to look them up.
    for (const Entry& e : list) roots[first_path(e)] = root_of(first_path(e), folders);
    go_->setEnabled(false);
    auto* job = worker::make(
        services_, [db = services_.db_path(), list, key, roots, settings](worker::Job& j) {
            return fix(
                db, list, key, roots, settings,
                [&j](int done, int total, const QString& name) { j.tick(done, total, name); },
                j.should_stop());
        });
    job_ = job;
    // Becomes null once the job is deleted, so a late press on Stop does nothing instead of
    // reaching a dead object.
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        kind->label + QStringLiteral(": ") + numbers::thousands(n), n,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Each new file is checked before the old one moves to Quarantine."));
    connect(job, &worker::Job::step, this, [this](int done, int total, const QString& current) {
        activity_->step(done, total, current);
    });
    // The key is the one the job was started with, as the kind box may show another kind by the
    // time it ends.
    job->on_done<FixResult>(this, [this, key](const FixResult& r) { done(r, key); });
    // Reached when fix() itself throws, for instance because the batch could not be started.
    // Entries that fail one by one arrive through done() instead.
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        activity_->finish(QStringLiteral("Stopped because of a problem"), message.left(300), {},
                          false);
    });
    // Started only after all the signals are connected, so no step or result can be missed.
    job->start();
}

void PairsPage::done(const FixResult& r, const QString& key) {
    const ResultText t = result_text(r, key);
    std::vector<activity::Action> actions;
    // Undo is offered only if something was changed. The batch id is copied because the action can
    // be clicked long after r is gone.
    if (r.ok > 0) {
        const QString batch = r.batch;
        actions.emplace_back(QStringLiteral("Undo this"), [this, batch] {
            undo_job_ =
                pages::undo_in_background(services_, *activity_, batch, QStringLiteral("files"));
        });
    }
    activity_->finish(t.head, t.detail, std::move(actions), t.ok);
    services_.library().data_changed();
    // The handled files have moved, so the lists are searched afresh; otherwise the table would
    // still offer them.
    load();
}

}  // namespace pairs_page
