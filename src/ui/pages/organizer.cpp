/*
 * Drives the page that previews and applies file renames from a naming pattern, and that makes the
 * names inside zips match the zip. An edit to the rules restarts a short timer that leads to a
 * background preview, whose result fills plan_, the table and the summary line. Applying saves the
 * rules, runs the plan in a worker job and words the counts it returns. Zip fixing takes two jobs,
 * a read-only look and, after a question, the fix. These jobs share working_ and the activity
 * panel, so they take turns, while previews are tracked separately in pjob_.
 */
#include "ui/pages/organizer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/moves/journal.h"
#include "ui/pages/dialogs.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/preview.h"

namespace pages {

namespace {

// Doubles as the test for custom mode: changed() compares the combo's text with it, so it must
// differ from the preset names.
const QString kCustom = QStringLiteral("Custom…");
const QString kDefaultPattern = QStringLiteral("{artist} - {title}");
// Values stored under "case" in the settings, in the same order as the entries of case_, since the
// combo index picks the element. Reordering one without the other would save the wrong choice.
const char* const kCases[] = {"keep", "title", "upper"};
const QString kChecking = QStringLiteral("Checking names…");
const QString kPatternProblem = QStringLiteral(
    "That pattern has a piece we don't know. Use {artist} {title} {discid} {brand}.");
const QString kHistoryLine =
    QStringLiteral("Everything done before this is recorded in History and can be undone.");

QString n_text(qint64 n) { return numbers::thousands(n); }

// The part after the last slash or backslash.
QString file_part(const QString& path) {
    // lastIndexOf gives -1 when there is no match, so a bare name yields cut = -1 and mid(0), the
    // whole text. In "a/b\c.zip" the separators sit at 1 and 3; the later one wins and "c.zip" is
    // left.
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// A tooltip that shows `text` exactly: names may look like markup.
QString plain_tip(const QString& text) {
    // Qt renders a tooltip as rich text when it looks like markup. Such a name is escaped and
    // wrapped in a paragraph whose white-space:pre keeps runs of spaces; other names go through
    // unchanged.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

// Returns a reference, either into the live settings or to the static empty object when "filing"
// is missing or is not an object. A caller that wants to alter the result or keep it across a
// settings change needs a copy, as rules() makes.
const config::Json& saved_filing(services::Services& services) {
    static const config::Json empty = config::Json::object();
    const config::Json& settings = services.settings().values();
    const auto it = settings.find("filing");
    return it != settings.end() && it->is_object() ? *it : empty;
}

}  // namespace

// ---- Pure parts ---------------------------------------------------------------------------------

QString pattern_words(const QString& pattern) {
    // The Unicode option lets accented letters count as word characters, so a piece such as
    // {título} is matched as well as plain ASCII ones.
    static const QRegularExpression token(QStringLiteral("\\{(\\w+)\\}"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // `at` marks the end of the last piece handled. For "{artist} - {title}", "Artist" is added
    // and `at` becomes 8, then " - " is copied and "Title" added, and with `at` at 18 nothing is
    // left to append.
    QString out;
    qsizetype at = 0;
    for (auto it = token.globalMatch(pattern); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += pattern.mid(at, m.capturedStart() - at);
        const QString name = m.captured(1);
        if (name == QLatin1String("discid")) {
            out += QStringLiteral("Disc ID");
        } else {
            out += name.left(1).toUpper() + name.mid(1).toLower();
        }
        at = m.capturedEnd();
    }
    return out + pattern.mid(at);
}

// Splits each `why` text at ", " and counts equal parts in order of first appearance; `at` maps a
// part to its index in `out`. For example "Title Case, disc ID AB12 left out" and "disc ID CD34
// left out" give "title Case" 1 and "disc ID left out" 2.
ReasonCounts count_reasons(const std::vector<filing::Rename>& renames) {
    static const QRegularExpression disc(
        QStringLiteral("disc ID \\S+ left out"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    ReasonCounts out;
    QHash<QString, std::size_t> at;
    const QString folded = QStringLiteral("disc ID left out");
    for (const filing::Rename& r : renames) {
        for (QString part : r.why.split(QStringLiteral(", "))) {
            // Disc IDs differ from file to file, so without this folding each would become a
            // reason of its own. The plain text test spares the other parts the regular
            // expression.
            if (part.contains(QLatin1String("left out"), Qt::CaseInsensitive))
                part.replace(disc, folded);
            // Merges parts that differ just in the case of their first letter, and lets them read
            // on in the middle of the summary sentence. The test is needed because an empty string
            // has no character 0 to change.
            if (!part.isEmpty()) part[0] = part[0].toLower();
            const auto found = at.constFind(part);
            if (found == at.constEnd()) {
                // Taken before the append, so out.size() is the slot the new entry is about to
                // fill.
                at.insert(part, out.size());
                out.emplace_back(part, 1);
            } else {
                ++out[*found].second;
            }
        }
    }
    return out;
}

// The counts after "Why:" can add up to more than the number of renames, because one file can have
// several reasons. They can also add up to less, since at most five reasons are listed.
QString preview_summary(qint64 renames, const ReasonCounts& reasons) {
    QString text = n_text(renames) + QStringLiteral(
                                         " files would be renamed. Files we can't read clearly "
                                         "are left alone.");
    if (reasons.empty()) return text;
    // Sorting a copy leaves the caller's list alone. The sort is stable, so reasons with equal
    // counts stay in first-seen order and the same input gives the same five.
    ReasonCounts top = reasons;
    std::stable_sort(top.begin(), top.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (top.size() > 5) top.resize(5);
    QStringList parts;
    for (const auto& [reason, count] : top) parts << n_text(count) + QLatin1Char(' ') + reason;
    return text + QStringLiteral(" Why: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
}

// Example: total 100, moved 37 and a stop at handled 40 give 3 left alone, while counting from the
// total would claim 63. The floor at 0 keeps a handled count that is behind `moved` from giving a
// negative number.
Outcome rename_outcome(qint64 moved, qint64 total, qint64 handled, bool stopped) {
    // A stop leaves the pairs after it untouched; only pairs reached count as left alone (their
    // file was gone, open elsewhere or could not take the name).
    const qint64 left = std::max<qint64>(0, (stopped ? handled : total) - moved);
    Outcome out;
    if (stopped) {
        out.head = QStringLiteral("Stopped. Renamed ") + n_text(moved) + QStringLiteral(" of ") +
                   n_text(total) + QStringLiteral(" files");
    } else {
        out.head = QStringLiteral("Done: renamed ") + n_text(moved) +
                   (moved == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
    }
    // The sentence ends in a space because the rescan hint is appended to it in every case.
    if (left > 0)
        out.detail = n_text(left) + QStringLiteral(
                                        " were left alone (a file with that name already "
                                        "exists, or it's open elsewhere). ");
    out.detail += QStringLiteral("Rescan in your karaoke program so it sees the new names.");
    return out;
}

// Counts the zips left alone the same way as rename_outcome(): from `handled` after a stop,
// otherwise from `total`. Here both sentences of the detail are optional.
Outcome zip_fix_outcome(qint64 fixed, qint64 total, qint64 handled, bool stopped) {
    const qint64 left = std::max<qint64>(0, (stopped ? handled : total) - fixed);
    Outcome out;
    if (stopped) {
        out.head = QStringLiteral("Stopped. Fixed ") + n_text(fixed) + QStringLiteral(" of ") +
                   n_text(total) + QStringLiteral(" zips");
    } else {
        out.head = QStringLiteral("Done: fixed the names inside ") + n_text(fixed) +
                   (fixed == 1 ? QStringLiteral(" zip") : QStringLiteral(" zips"));
    }
    if (fixed > 0) out.detail = QStringLiteral("The originals are kept in Quarantine.");
    if (left > 0)
        out.detail += QStringLiteral(" ") + n_text(left) +
                      QStringLiteral(
                          " were left alone (damaged inside, open elsewhere, or couldn't be "
                          "rebuilt safely - Fix problems > Deep scan flags damaged zips).");
    // With nothing fixed, the left-alone sentence comes first and brings its leading space, which
    // is cut here. When both counts are 0 the detail stays empty.
    out.detail = out.detail.trimmed();
    return out;
}

// Returns the plan together with how far the look got. The two lambdas write into `look` and
// `stop` by reference while zipfix::find runs. If the stop test says "go on" three times and then
// "stop", `looked` ends at 3.
ZipLook look_inside(db::Connection& con, const core::Progress& progress,
                    const core::ShouldStop& should_stop) {
    ZipLook look;
    bool stop = false;
    // The fixer asks before every zip: each "go on" is one more zip looked at.
    look.plan = zipfix::find(
        con,
        [&](std::int64_t n, std::int64_t total, const QString& current) {
            look.total = total;
            core::report(progress, n, total, current);
        },
        [&] {
            stop = core::stop_asked(should_stop);
            if (!stop) ++look.looked;
            return stop;
        });
    // Holds the answer to the last test the fixer made, so a stop asked for after that test
    // doesn't mark a finished look as stopped.
    look.stopped = stop;
    return look;
}

QString stopped_look(const ZipLook& look) {
    // The count of zips comes with the first progress report, after the first stop test.
    if (look.total == 0) return QStringLiteral("Stopped before looking inside any zip");
    return QStringLiteral("Stopped after looking inside ") + n_text(look.looked) +
           QStringLiteral(" of ") + n_text(look.total) + QStringLiteral(" zips");
}

// Needs a plan with at least one entry, and at least one rename in the first entry, since front()
// on an empty container is undefined. found_inside() handles the empty plan before it asks.
QString zip_question(const ZipLook& look) {
    QString text;
    if (look.stopped) text = stopped_look(look) + QStringLiteral(".\n\n");
    const zipfix::Entry& first = look.plan.front();
    const zipfix::Rename& rename = first.renames.front();
    return text + n_text(qint64(look.plan.size())) +
           QStringLiteral(
               " zips have files inside named differently from the zip, for "
               "example:\n\n") +
           file_part(first.path) + QStringLiteral("\n   ") + rename.first +
           QStringLiteral("  \u2192  ") + rename.second +
           QStringLiteral(
               "\n\nFix them all? Each zip is rebuilt and checked byte for byte first; the "
               "original goes to Quarantine, and you can undo from History.");
}

// ---- The table ----------------------------------------------------------------------------------

void RenameModel::set_rows(std::vector<filing::Rename> rows) {
    // The rows have to change between the begin and end calls: attached views then drop their old
    // indexes instead of using them on rows that are gone.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// The table is flat, so a valid parent, meaning a cell, has no rows or columns beneath it.
int RenameModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RenameModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant RenameModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // An empty QVariant leaves the view to its defaults for other roles, such as font and
    // alignment.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const filing::Rename& r = rows_[std::size_t(index.row())];
    QString text;
    switch (index.column()) {
        case 0:
            text = file_part(r.path);
            break;
        case 1:
            text = file_part(r.dst);
            break;
        default:
            text = r.why;
    }
    // The view elides long text in the middle, so the tooltip carries the whole of it.
    return role == Qt::ToolTipRole ? plain_tip(text) : text;
}

QVariant RenameModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const heads[] = {"Now", "Will be", "Why"};
    return section >= 0 && section < 3 ? QString::fromLatin1(heads[section]) : QVariant();
}

// ---- The page -----------------------------------------------------------------------------------

OrganizerPage::OrganizerPage(services::Services& services, app::Shell&) : services_(services) {
    auto* layout = new QVBoxLayout(this);
    auto* h1 = new QLabel(QStringLiteral("Filing Rules"));
    h1->setObjectName(QStringLiteral("h1"));
    layout->addWidget(h1);
    auto* sub = new QLabel(QStringLiteral(
        "How should songs be named? You'll see every change before anything is renamed."));
    sub->setObjectName(QStringLiteral("muted"));
    layout->addWidget(sub);

    // The saved values go into the widgets before their signals are connected. Otherwise loading
    // them would call changed(), which uses info_ and go_, and those are created further down.
    const config::Json& saved = saved_filing(services_);
    const QString pattern = config::get_text(saved, "pattern", kDefaultPattern);

    preset_ = new QComboBox;
    preset_->setObjectName(QStringLiteral("preset"));
    for (const auto& [name, p] : filing::PRESETS()) preset_->addItem(name);
    // Has to stay the last entry: the code below takes count() - 1 as the custom one.
    preset_->addItem(kCustom);
    // Filled even when the pattern belongs to a preset and the field is hidden, so switching to
    // the custom entry starts from the saved pattern.
    custom_ = new QLineEdit(pattern);
    custom_->setObjectName(QStringLiteral("custom"));
    custom_->setPlaceholderText(kDefaultPattern);
    case_ = new QComboBox;
    case_->setObjectName(QStringLiteral("case"));
    case_->addItems({QStringLiteral("Keep capitals as they are"), QStringLiteral("Title Case"),
                     QStringLiteral("ALL CAPS")});
    // The saved choice, so that applying other rules never resets the capitals the user chose.
    const QString saved_case = config::get_text(saved, "case", QStringLiteral("keep"));
    // A saved value that matches none of the three leaves the combo on its first entry, "keep".
    for (int i = 0; i < 3; ++i)
        if (saved_case == QLatin1String(kCases[i])) case_->setCurrentIndex(i);
    auto* rule_row = new QHBoxLayout;
    rule_row->addWidget(preset_);
    rule_row->addWidget(custom_, 1);
    rule_row->addWidget(case_);
    layout->addLayout(rule_row);

    flip_ = new QCheckBox(QStringLiteral(
        "Fix swapped names (\"Title - Artist\" in a library named \"Artist - Title\")"));
    flip_->setObjectName(QStringLiteral("flip"));
    flip_->setToolTip(QStringLiteral(
        "Only when the 'title' is an artist with 3 or more other songs here, and the 'artist' "
        "isn't. You'll see each one in the list below before anything changes."));
    flip_->setChecked(config::get_bool(saved, "fix_backwards", true));
    connect(flip_, &QCheckBox::toggled, this, [this] { changed(); });
    layout->addWidget(flip_);

    // The settings hold the pattern and not the preset's name, so the preset is found again by
    // comparing patterns. With no match the custom entry stays chosen and its field is shown.
    int chosen = preset_->count() - 1;
    for (int i = 0; i < int(filing::PRESETS().size()); ++i) {
        if (filing::PRESETS()[std::size_t(i)].second == pattern) {
            chosen = i;
            break;
        }
    }
    preset_->setCurrentIndex(chosen);
    custom_->setVisible(chosen == preset_->count() - 1);
    connect(preset_, &QComboBox::currentTextChanged, this, [this] { changed(); });
    connect(custom_, &QLineEdit::textChanged, this, [this] { changed(); });
    connect(case_, &QComboBox::currentIndexChanged, this, [this] { changed(); });

    model_ = new RenameModel(this);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("renames"));
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->hide();
    fit_columns(table_, 2);
    table_->setToolTip(QStringLiteral("Double-click to test-play it in the panel on the right"));
    connect(table_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { play_row(index.row()); });
    preview_ = new preview::Preview;
    // The selection model comes into being with setModel(), so this connection must follow it.
    // Giving the table another model later would bring a new selection model and leave this link
    // behind on the old one.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { show_row(current.row()); });
    auto* table_row = new QHBoxLayout;
    table_row->addWidget(table_, 1);
    table_row->addWidget(preview_);
    layout->addLayout(table_row, 1);

    info_ = new QLabel;
    info_->setObjectName(QStringLiteral("muted"));
    // The label also shows error texts, which could otherwise be taken for markup.
    info_->setTextFormat(Qt::PlainText);
    info_->setWordWrap(true);
    layout->addWidget(info_);

    go_ = new QPushButton(QStringLiteral("Rename these files"));
    connect(go_, &QPushButton::clicked, this, [this] { apply(); });
    inside_ = new QPushButton(QStringLiteral("Fix names inside zips…"));
    inside_->setObjectName(QStringLiteral("inside"));
    inside_->setToolTip(QStringLiteral(
        "Some players read the names INSIDE a zip. This makes the music and lyrics files inside "
        "each zip match the zip's own name. Originals are kept in Quarantine."));
    connect(inside_, &QPushButton::clicked, this, [this] { find_inside(); });
    activity_ = new activity::Activity;
    layout->addWidget(activity_);
    // The buttons depend on the panel's state, so its closing is one more moment to work them out.
    connect(activity_, &activity::Activity::closed, this, [this] { update_buttons(); });
    layout->addLayout(footer({inside_}, go_));
}

OrganizerPage::~OrganizerPage() = default;

worker::Job* OrganizerPage::job() const { return job_.data(); }

// Asks for a new preview at each show, so the table doesn't stay on names read before the page was
// hidden.
void OrganizerPage::showEvent(QShowEvent* e) {
    changed();
    QWidget::showEvent(e);
}

void OrganizerPage::refresh() { changed(); }

// Starts from a copy of the saved object, so keys under "filing" that have no widget here survive
// when apply() stores the result.
config::Json OrganizerPage::rules() const {
    config::Json out = saved_filing(services_);
    QString pattern = kDefaultPattern;
    const QString name = preset_->currentText();
    const auto& presets = filing::PRESETS();
    const auto it = std::find_if(presets.begin(), presets.end(),
                                 [&name](const auto& p) { return p.first == name; });
    // The custom entry is no preset, so the search fails for it and the typed text is used. An
    // empty field falls back to the default pattern, the same one its placeholder shows.
    if (it != presets.end()) {
        pattern = it->second;
    } else if (!custom_->text().isEmpty()) {
        pattern = custom_->text();
    }
    out["pattern"] = pattern.toStdString();
    // A combo box reports -1 when nothing is selected; the clamp turns that into "keep" and holds
    // the array access in range.
    out["case"] = kCases[std::clamp(case_->currentIndex(), 0, 2)];
    out["fix_backwards"] = flip_->isChecked();
    return out;
}

// Common entry for edits, shows and refreshes. Starting a single-shot timer that is already
// running restarts it, so a burst of keystrokes ends in one preview, kDebounceMs after the last.
void OrganizerPage::changed() {
    custom_->setVisible(preset_->currentText() == kCustom);
    if (!debounce_) {
        debounce_ = new QTimer(this);
        debounce_->setSingleShot(true);
        debounce_->setInterval(kDebounceMs);
        connect(debounce_, &QTimer::timeout, this, [this] { preview_now(); });
    }
    plan_ready_ = false;
    go_->setEnabled(false);
    info_->setText(kChecking);
    debounce_->start();
}

// ---- Preview ------------------------------------------------------------------------------------

void OrganizerPage::preview_now() {
    // Each request takes a higher number, which travels with its job so that show_preview() can
    // tell an overtaken result. The rules are read from the widgets here because a job must not
    // touch widgets from its own thread.
    const int gen = ++pgen_;
    config::Json snapshot = rules();
    if (pjob_) {
        // One preview runs at a time: the running one is overtaken, so it stops where it next
        // polls, and the newest waits for it in place of any that waited before.
        pjob_->stop();
        waiting_ = true;
        waiting_rules_ = std::move(snapshot);
        waiting_gen_ = gen;
        return;
    }
    start_preview(std::move(snapshot), gen);
}

// The lambda owns copies of the database path and the rules, so it uses no page state. The result
// travels as a shared pointer to const, so passing it through QVariant copies a pointer and not
// the lists.
void OrganizerPage::start_preview(config::Json rules, int gen) {
    auto* job = new worker::Job(
        services_,
        [db = services_.db_path(), rules = std::move(rules)](worker::Job& self) -> QVariant {
            const core::ShouldStop should_stop = self.should_stop();
            auto res = std::make_shared<PreviewResult>();
            std::vector<filing::Rename> renames;
            try {
                renames = filing::preview_why(db::connect(db), rules, {}, 0, should_stop);
            } catch (const filing::PatternError&) {
                // A bad pattern is an ordinary result with a flag and not a failed job, which lets
                // show_preview() tell the user about it.
                res->pattern_error = true;
                return QVariant::fromValue(std::shared_ptr<const PreviewResult>(res));
            }
            // An overtaken preview is dropped by the page anyway.
            if (core::stop_asked(should_stop)) return {};
            // The order matters: reasons and path pairs are read from `renames` before the shown
            // rows are moved out of it.
            res->reasons = count_reasons(renames);
            res->plan.reserve(renames.size());
            for (const filing::Rename& r : renames) res->plan.emplace_back(r.path, r.dst);
            // The plan gets every pair, the table at most kShownRows. As the shown rows are the
            // front of the same list, table row r and plan entry r are the same file, which
            // show_row() and play_row() rely on.
            const std::size_t shown = std::min<std::size_t>(renames.size(), kShownRows);
            res->shown.assign(std::make_move_iterator(renames.begin()),
                              std::make_move_iterator(renames.begin() + std::ptrdiff_t(shown)));
            return QVariant::fromValue(std::shared_ptr<const PreviewResult>(res));
        });
    // An overtaken job returns an empty QVariant, which turns into a null pointer here and shows
    // nothing. preview_ended() must run all the same, or pjob_ would stay set and later requests
    // would go on waiting.
    connect(job, &worker::Job::done, this, [this, gen](const QVariant& result) {
        const auto res = result.value<std::shared_ptr<const PreviewResult>>();
        if (res) show_preview(gen, res);
        preview_ended();
    });
    // Any other failure leaves "Checking names…" until the next change tries again.
    connect(job, &worker::Job::failed, this, [this] { preview_ended(); });
    pjob_ = job;
    job->start();
}

// Frees the slot and starts the request that waited, if there is one. waiting_ is cleared first so
// that the same request isn't started again when its own job ends.
void OrganizerPage::preview_ended() {
    pjob_ = nullptr;
    if (!waiting_) return;
    waiting_ = false;
    start_preview(std::move(waiting_rules_), waiting_gen_);
}

void OrganizerPage::show_preview(int gen, const std::shared_ptr<const PreviewResult>& res) {
    // If request 8 was made while 7 was running, the result of 7 is dropped here and the table
    // waits for 8.
    if (gen != pgen_) return;
    if (res->pattern_error) {
        plan_.clear();
        model_->set_rows({});
        preview_->show_file({});
        info_->setText(kPatternProblem);
        plan_ready_ = false;
        update_buttons();
        return;
    }
    // Must be replaced before keep_preview() is called, as the lambda given to it looks up paths
    // in plan_ by row.
    plan_ = res->plan;
    model_->set_rows(res->shown);
    keep_preview(table_, preview_, model_->rowCount(),
                 [this](int r) { return plan_[std::size_t(r)].first; });
    info_->setText(preview_summary(qint64(plan_.size()), res->reasons));
    plan_ready_ = true;
    update_buttons();
}

// Qt reports row -1 when no row is current; that gives an empty path.
void OrganizerPage::show_row(int row) {
    preview_->show_file(row >= 0 && row < int(plan_.size()) ? plan_[std::size_t(row)].first
                                                            : QString());
}

void OrganizerPage::play_row(int row) {
    if (row >= 0 && row < int(plan_.size())) preview_->test_play(plan_[std::size_t(row)].first);
}

// ---- Buttons ------------------------------------------------------------------------------------

void OrganizerPage::update_buttons() {
    // undo() hands its work to the panel without setting working_, so the panel is asked as well.
    const bool idle = !working_ && !activity_->running();
    preset_->setEnabled(idle);
    inside_->setEnabled(idle);
    go_->setEnabled(idle && plan_ready_ && !plan_.empty());
}

// Shared start for the jobs that use the panel. Call it before job->start(), so that the progress
// connection is in place when the first step is reported.
void OrganizerPage::job_started(worker::Job* job, const QString& title, qint64 total,
                                const QString& note) {
    job_ = job;
    working_ = true;
    update_buttons();
    activity_->begin(
        title, total,
        [job = QPointer<worker::Job>(job)] {
            // The QPointer turns null once the job is deleted, so a late press on stop does
            // nothing.
            if (job) job->stop();
        },
        note);
    connect(job, &worker::Job::step, this,
            [this](int n, int all, const QString& current) { activity_->step(n, all, current); });
}

// `landed` is the member function that takes the counts of a run that ended normally or was
// stopped: renamed() or fixed_inside(). Failures of both kinds of run go to failed().
void OrganizerPage::report_run(worker::Job* job, Landed landed) {
    job->on_done<RunEnd>(this, [this, landed](const RunEnd& end) { (this->*landed)(end); });
    connect(job, &worker::Job::failed, this, [this](const QString& e) { failed(e); });
}

// The panel may still count as running at this point, which is why callers that finish it
// afterwards call update_buttons() again.
void OrganizerPage::job_ended() {
    job_ = nullptr;
    working_ = false;
    update_buttons();
}

// ---- Renaming -----------------------------------------------------------------------------------

void OrganizerPage::apply() {
    // Repeats the conditions that enable the button, so a call that comes any other way does
    // nothing.
    if (working_ || activity_->running() || !plan_ready_ || plan_.empty()) return;
    const qint64 count = qint64(plan_.size());
    if (!dialogs().ask(this, QStringLiteral("Rename"),
                       QStringLiteral("Rename ") + n_text(count) +
                           QStringLiteral(" files?\n\nYou can undo it from History.")))
        return;
    // The rules are saved before the first rename, so an error in saving ends the run while the
    // files are still untouched.
    services::Settings& settings = services_.settings();
    settings.values()["filing"] = rules();
    try {
        settings.save();
    } catch (const std::exception& e) {
        dialogs().inform(this, QStringLiteral("Rename"),
                         QStringLiteral("Couldn't save your filing rules, so nothing was "
                                        "renamed.\n\n") +
                             QString::fromUtf8(e.what()),
                         true);
        return;
    }
    // For the default pattern this gives "Rename to Artist - Title".
    const QString label =
        QStringLiteral("Rename to ") +
        pattern_words(config::get_text(settings.values()["filing"], "pattern", kDefaultPattern));
    plan_ready_ = false;
    // The job holds its own copies of the plan and the label, so a preview that lands while it
    // runs can replace plan_ without affecting it.
    auto* job =
        worker::make(services_, [db = services_.db_path(), plan = plan_, label](worker::Job& self) {
            db::Connection& con = db::connect(db);
            const core::Progress tick = self.ticker();
            qint64 handled = 0;
            const QString batch = filing::apply(
                con, plan, label,
                [&](std::int64_t n, std::int64_t total, const QString& name) {
                    // Keeps the last progress number, the pairs reached so far. The number of
                    // files renamed is asked from the journal for this batch instead, because a
                    // pair that was reached may have been left alone.
                    handled = n;
                    tick(n, total, name);
                },
                self.should_stop());
            return RunEnd{journal::done_count(con, batch, QStringLiteral("rename")),
                          qint64(plan.size()), handled, batch, self.stopped()};
        });
    job_started(job, QStringLiteral("Renaming ") + n_text(count) + QStringLiteral(" files"), count,
                QStringLiteral("Each rename is written down first, so it can always be undone."));
    report_run(job, &OrganizerPage::renamed);
    job->start();
}

void OrganizerPage::renamed(const RunEnd& end) {
    const qint64 moved = end.done;
    const QString& batch = end.batch;
    const Outcome out = rename_outcome(moved, end.total, end.handled, end.stopped);
    // The plan is spent (a preview that landed meanwhile knew the old names): the button waits
    // for the preview the rebuild brings.
    plan_ready_ = false;
    // Undo is offered just when something moved. The lambda takes `batch` by value, since `end`
    // may be gone by the time the button is pressed.
    std::vector<activity::Action> actions;
    if (moved > 0)
        actions.emplace_back(QStringLiteral("Undo this"),
                             [this, batch] { undo(batch, QStringLiteral("names")); });
    // working_ is cleared first and the panel is finished next; with both done, the second
    // update_buttons() can see the page as idle.
    job_ended();
    activity_->finish(out.head, out.detail, std::move(actions));
    update_buttons();
    services_.library().data_changed();
}

// Part of the work may be done when a run fails, so the plan is withdrawn and the library is told
// of changed data, just as after a normal end.
void OrganizerPage::failed(const QString& e) {
    plan_ready_ = false;
    job_ended();
    activity_->finish(QStringLiteral("Stopped because of a problem"),
                      e + QLatin1Char('\n') + kHistoryLine, {}, false);
    update_buttons();
    services_.library().data_changed();
}

// ---- Names inside zips --------------------------------------------------------------------------

void OrganizerPage::find_inside() {
    if (working_ || activity_->running()) return;
    auto* job = worker::make(services_, [db = services_.db_path()](worker::Job& self) {
        return look_inside(db::connect(db), self.ticker(), self.should_stop());
    });
    // The number of zips isn't known yet, so the panel opens with a total of 1; the steps that
    // follow bring their own total.
    job_started(job, QStringLiteral("Looking inside your zips"), 1,
                QStringLiteral("Only reading. Nothing is changed."));
    job->on_done<ZipLook>(this, [this](const ZipLook& look) { found_inside(look); });
    // Doesn't go through failed(): the look changes nothing, so there is no call for the History
    // line or for data_changed(), and the error goes to the info line.
    connect(job, &worker::Job::failed, this, [this](const QString& e) {
        job_ended();
        dismiss_panel();
        info_->setText(QStringLiteral("Stopped: ") + e);
    });
    job->start();
}

void OrganizerPage::found_inside(const ZipLook& found) {
    const ZipLook* look = &found;
    // The look has to be ended before fix_inside() starts the next job, or this call would clear
    // the job_ and working_ that belong to the new one.
    job_ended();
    if (look->plan.empty()) {
        // After a stop the message speaks just of the zips looked at; the claim about every zip is
        // kept for a look that ran to its end.
        if (look->stopped) {
            activity_->finish(stopped_look(*look),
                              QStringLiteral("None of those needs fixing. Nothing was changed."));
        } else {
            activity_->finish(QStringLiteral("Every zip's inside names already match the zip"),
                              QStringLiteral("Nothing to fix."));
        }
        update_buttons();
        return;
    }
    dismiss_panel();
    const QString count = n_text(qint64(look->plan.size()));
    if (!dialogs().ask(this, QStringLiteral("Fix names inside zips"), zip_question(*look))) {
        info_->setText(count + QStringLiteral(" zips could be fixed. Nothing was changed."));
        return;
    }
    fix_inside(look->plan);
}

void OrganizerPage::fix_inside(const zipfix::Plan& plan) {
    const qint64 count = qint64(plan.size());
    services::Settings& settings = services_.settings();
    // The fix reads its own copy of the settings, so edits made meanwhile cannot race it.
    auto* job = worker::make(
        services_,
        [db = services_.db_path(), plan, settings = settings.values(),
         roots = config::get_text_list(settings.values(), "library_folders")](worker::Job& self) {
            const zipfix::ApplyResult r =
                zipfix::apply(db::connect(db), settings, plan, roots, zipfix::DEFAULT_LABEL,
                              self.ticker(), self.should_stop());
            // The counts come from the fixer's own result, put into the same RunEnd shape that a
            // rename run returns, so report_run() can serve both.
            return RunEnd{qint64(r.fixed), qint64(plan.size()), qint64(r.handled), r.batch,
                          self.stopped()};
        });
    job_started(job,
                QStringLiteral("Fixing names inside ") + n_text(count) + QStringLiteral(" zips"),
                count,
                QStringLiteral("Each zip is rebuilt and checked before the original goes to "
                               "Quarantine."));
    report_run(job, &OrganizerPage::fixed_inside);
    job->start();
}

void OrganizerPage::fixed_inside(const RunEnd& end) {
    const qint64 fixed = end.done;
    const QString& batch = end.batch;
    const Outcome out = zip_fix_outcome(fixed, end.total, end.handled, end.stopped);
    std::vector<activity::Action> actions;
    // As in renamed(), the batch is copied into the lambda because the button outlives this call.
    if (fixed > 0)
        actions.emplace_back(QStringLiteral("Undo this"),
                             [this, batch] { undo(batch, QStringLiteral("zips")); });
    job_ended();
    activity_->finish(out.head, out.detail, std::move(actions));
    update_buttons();
    services_.library().data_changed();
}

// A panel that is still running is finished with an empty head first, and its result is closed
// after that.
void OrganizerPage::dismiss_panel() {
    if (activity_->running()) activity_->finish({});
    activity_->close_result();
}

// The button that leads here stays in the panel after a run ends, so another job may have begun by
// the time it is pressed; the call is then ignored.
void OrganizerPage::undo(const QString& batch, const QString& what) {
    if (working_ || activity_->running()) return;
    try {
        // The callback works out the buttons again from the panel's state, since this function
        // returns while the undo may still be going on.
        undo_in_background(services_, *activity_, batch, what, [this] { update_buttons(); });
    } catch (const std::exception& e) {
        // The count before the undo could not be read: nothing was started.
        activity_->finish(QStringLiteral("Undo stopped because of a problem"),
                          QString::fromUtf8(e.what()), {}, false);
    }
    update_buttons();
}

}  // namespace pages
