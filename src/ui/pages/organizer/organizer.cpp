/*
 * Builds the page and carries a rule change through to a table of renames. A change restarts the
 * debounce timer, whose timeout calls preview_now; a job plans the renames from a snapshot of the
 * rules, show_preview has their cells measured in slices, and land_preview puts them on screen and
 * lets the Rename button work. The generation number pgen_ marks the newest preview, and results
 * with an older number are dropped. Runs that change files pass through job_started and job_ended,
 * which hold the buttons off through working_. Page state is touched on the UI thread only.
 */
#include "ui/pages/organizer/organizer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/moves/journal.h"
#include "ui/pages/helpers.h"
#include "ui/pages/organizer/parts.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/preview.h"

namespace pages {

using namespace organizer_parts;

namespace {

// The summary under the table: it asks its layout for the height its wrapped text needs at its
// width, so a larger font or a narrow window never cuts its last lines off.
class Summary : public QLabel {
public:
    QSize minimumSizeHint() const override {
        // The least height follows the wrapping: text that takes one line at a wide setting and
        // three at a narrow one asks for the height of three.
        QSize least = QLabel::minimumSizeHint();
        if (width() > 0) least.setHeight(std::max(least.height(), heightForWidth(width())));
        return least;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Only a new width can change the wrapping. Asking on a height change too would set the
        // layout off again after it had just given that height.
        if (event->size().width() != event->oldSize().width()) updateGeometry();
    }
};

}  // namespace

// ---- The page -----------------------------------------------------------------------------------

OrganizerPage::OrganizerPage(services::Services& services, app::Shell&) : services_(services) {
    auto* layout = new QVBoxLayout(this);
    heading::add(layout, QStringLiteral("Filing Rules"),
                 QStringLiteral("How should songs be named? You'll see every change before "
                                "anything is renamed."));

    const config::Json& saved = saved_filing(services_);
    const QString pattern = config::get_text(saved, "pattern", kDefaultPattern);

    preset_ = new QComboBox;
    preset_->setObjectName(QStringLiteral("preset"));
    for (const auto& [name, p] : filing::PRESETS()) preset_->addItem(name);
    // The custom entry must stay last: it has no pair in PRESETS, and the code below finds it as
    // count() - 1.
    preset_->addItem(kCustom);
    custom_ = new QLineEdit(pattern);
    custom_->setObjectName(QStringLiteral("custom"));
    custom_->setPlaceholderText(kDefaultPattern);
    case_ = new QComboBox;
    case_->setObjectName(QStringLiteral("case"));
    case_->addItems({QStringLiteral("Keep capitals as they are"), QStringLiteral("Title Case"),
                     QStringLiteral("ALL CAPS")});
    // The saved choice, so that applying other rules never resets the capitals the user chose.
    const QString saved_case = config::get_text(saved, "case", QStringLiteral("keep"));
    // The entries of case_ must stand in the order of kCases, as rules() turns the index back into
    // a word through it. An unknown saved word leaves the first entry chosen.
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

    // Starts at the custom entry, which stands when no preset has the saved pattern. The first
    // preset that matches wins.
    int chosen = preset_->count() - 1;
    for (int i = 0; i < int(filing::PRESETS().size()); ++i) {
        if (filing::PRESETS()[std::size_t(i)].second == pattern) {
            chosen = i;
            break;
        }
    }
    preset_->setCurrentIndex(chosen);
    custom_->setVisible(chosen == preset_->count() - 1);
    // Connected only after the saved values are in the controls, since filling a combo box or line
    // edit sends these same signals and would start a preview.
    connect(preset_, &QComboBox::currentTextChanged, this, [this] { changed(); });
    connect(custom_, &QLineEdit::textChanged, this, [this] { changed(); });
    connect(case_, &QComboBox::currentIndexChanged, this, [this] { changed(); });

    model_ = new RenameModel(this);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("renames"));
    table_->setModel(model_);
    cells_ = new RenameDelegate(table_);
    table_->setItemDelegate(cells_);
    // Never given to the table: it holds the next preview's rows for measuring while model_ still
    // shows the last ones.
    readying_ = new RenameModel(this);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->hide();
    // Two lines a row: beside the preview a long name and its new name show whole, where one
    // line would cut both.
    fit_columns(table_, 2, 2);
    table_->setToolTip(QStringLiteral("Double-click to test-play it in the panel on the right"));
    connect(table_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { play_row(index.row()); });
    preview_ = new preview::Preview;
    // Must follow setModel, which gives the table a new selection model. With no current row the
    // index is invalid and its row is -1, which show_row takes as no file.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { show_row(current.row()); });
    auto* table_row = new QHBoxLayout;
    table_row->addWidget(table_, 1);
    table_row->addWidget(preview_);
    layout->addLayout(table_row, 1);

    info_ = new Summary;
    info_->setObjectName(QStringLiteral("muted"));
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
    // update_buttons also reads whether the panel is running, so it has to look again when the
    // panel closes.
    connect(activity_, &activity::Activity::closed, this, [this] { update_buttons(); });
    layout->addLayout(footer({inside_}, go_));
}

OrganizerPage::~OrganizerPage() = default;

worker::Job* OrganizerPage::job() const { return job_.data(); }

void OrganizerPage::showEvent(QShowEvent* e) {
    // A show counts as a change, so the plan that landed earlier is out of use until another
    // preview lands.
    changed();
    QWidget::showEvent(e);
}

void OrganizerPage::refresh() { changed(); }

config::Json OrganizerPage::rules() const {
    // Starting from the saved map carries over the keys that have no control on this page.
    config::Json out = saved_filing(services_);
    QString pattern = kDefaultPattern;
    const QString name = preset_->currentText();
    const auto& presets = filing::PRESETS();
    const auto it = std::find_if(presets.begin(), presets.end(),
                                 [&name](const auto& p) { return p.first == name; });
    if (it != presets.end()) {
        pattern = it->second;
    } else if (!custom_->text().isEmpty()) {
        pattern = custom_->text();
    }
    out["pattern"] = pattern.toStdString();
    // A combo box without a choice has index -1; the clamp makes that 0 and keeps the lookup
    // inside kCases.
    out["case"] = kCases[std::clamp(case_->currentIndex(), 0, 2)];
    out["fix_backwards"] = flip_->isChecked();
    return out;
}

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
    // Starting a running timer begins its wait anew: changes at 0, 100 and 200 ms lead to one
    // preview, at 450 ms.
    debounce_->start();
}

// ---- Preview ------------------------------------------------------------------------------------

void OrganizerPage::preview_now() {
    // The number goes up before anything else, so the result of a preview still running is already
    // out of date when it arrives.
    const int gen = ++pgen_;
    config::Json snapshot = rules();
    if (pjob_) {
        // One preview runs at a time: the running one is overtaken, so it stops where it next
        // polls, and the newest waits for it in place of any that waited before.
        pjob_->stop();
        // There is one waiting place. If 4 runs while 5 and then 6 are asked for, 6 overwrites 5,
        // and when 4 ends 6 starts; 5 never runs.
        waiting_ = true;
        waiting_rules_ = std::move(snapshot);
        waiting_gen_ = gen;
        return;
    }
    start_preview(std::move(snapshot), gen);
}

void OrganizerPage::start_preview(config::Json rules, int gen) {
    // The job gets the database path and the rules by value and opens its own connection, so it
    // reads neither the widgets nor the page from its thread.
    auto* job = worker::make(
        services_,
        [db = services_.db_path(),
         rules = std::move(rules)](worker::Job& self) -> std::shared_ptr<const PreviewResult> {
            const core::ShouldStop should_stop = self.should_stop();
            auto res = std::make_shared<PreviewResult>();
            std::vector<filing::Rename> renames;
            try {
                renames = filing::preview_why(db::connect(db), rules, {}, 0, should_stop);
            } catch (const filing::PatternError&) {
                // A pattern that can't be filled comes back as a result, not a failure, so the
                // page can tell the user about it.
                res->pattern_error = true;
                return res;
            }
            // An overtaken preview is dropped by the page anyway.
            if (core::stop_asked(should_stop)) return nullptr;
            // The reasons and the plan are taken before the first rows are moved out below, which
            // leaves those entries of `renames` without their text.
            res->reasons = count_reasons(renames);
            res->plan.reserve(renames.size());
            for (const filing::Rename& r : renames) res->plan.emplace_back(r.path, r.dst);
            // With 12,000 renames the table gets 500 rows while the plan keeps all 12,000.
            const std::size_t shown = std::min<std::size_t>(renames.size(), kShownRows);
            res->shown.assign(std::make_move_iterator(renames.begin()),
                              std::make_move_iterator(renames.begin() + std::ptrdiff_t(shown)));
            return res;
        });
    job->on_done<std::shared_ptr<const PreviewResult>>(
        this, [this, gen](const std::shared_ptr<const PreviewResult>& res) {
            // An overtaken job returns null: there is nothing to show, but preview_ended must
            // still run to start the one that waits.
            if (res) show_preview(gen, res);
            preview_ended();
        });
    // Any other failure leaves "Checking names…" until the next change tries again.
    connect(job, &worker::Job::failed, this, [this] { preview_ended(); });
    pjob_ = job;
    job->start();
}

void OrganizerPage::preview_ended() {
    // Reached after success and failure alike. Both members are cleared before start_preview,
    // which puts the next job in pjob_.
    pjob_ = nullptr;
    if (!waiting_) return;
    waiting_ = false;
    start_preview(std::move(waiting_rules_), waiting_gen_);
}

void OrganizerPage::show_preview(int gen, const std::shared_ptr<const PreviewResult>& res) {
    if (gen != pgen_) return;
    if (res->pattern_error) {
        // A bad pattern also drops a preview still being measured, which would otherwise land over
        // the message.
        worker::let_go(services_, std::exchange(ready_, nullptr));
        hold_preview(nullptr);
        model_->set_rows({});
        preview_->show_file({});
        info_->setText(kPatternProblem);
        plan_ready_ = false;
        update_buttons();
        return;
    }
    // The rows' cells are measured before the table shows them, a slice of the UI thread's time
    // at a time, so that fitting the columns to them then takes no time.
    worker::let_go(services_, std::exchange(ready_, res));
    ready_gen_ = gen;
    readying_->set_rows(res->shown);
    // Comes after set_rows, so that measuring starts at the first of the new rows. A measuring
    // begun for an earlier preview is given up here.
    cells_->begin(readying_);
    if (!measuring_) {
        measuring_ = new QTimer(this);
        measuring_->setSingleShot(true);
        measuring_->setInterval(0);
        connect(measuring_, &QTimer::timeout, this, [this] { measure_preview(); });
    }
    measure_preview();
}

void OrganizerPage::measure_preview() {
    // The timer may still fire after a bad pattern has emptied ready_.
    if (!ready_) return;
    if (!cells_->measure(kMeasureSliceMs)) {
        // The timer's interval is 0, so the next slice runs from the event loop and input and
        // painting get their turn in between.
        measuring_->start();
        return;
    }
    std::shared_ptr<const PreviewResult> res = std::exchange(ready_, nullptr);
    // The delegate let go of this model when measure returned true, so its rows can be emptied.
    readying_->set_rows({});
    // Checked again because slices take several turns of the event loop, and a newer preview may
    // have been asked for since show_preview compared the numbers.
    if (ready_gen_ == pgen_) {
        land_preview(res);
    } else {
        worker::let_go(services_, std::move(res));
    }
}

void OrganizerPage::land_preview(const std::shared_ptr<const PreviewResult>& res) {
    // The plan is swapped before the table's rows, as show_row, play_row and the lookup below read
    // plan() by row number and must find the pair that belongs to the row.
    hold_preview(res);
    model_->set_rows(res->shown);
    keep_preview(table_, preview_, model_->rowCount(),
                 [this](int r) { return plan()[std::size_t(r)].first; });
    info_->setText(preview_summary(qint64(plan().size()), res->reasons));
    plan_ready_ = true;
    update_buttons();
}

const std::vector<std::pair<QString, QString>>& OrganizerPage::plan() const {
    // Callers always get a list, empty before the first preview lands. The reference holds only
    // until hold_preview replaces landed_.
    static const std::vector<std::pair<QString, QString>> none;
    return landed_ ? landed_->plan : none;
}

void OrganizerPage::hold_preview(std::shared_ptr<const PreviewResult> res) {
    worker::let_go(services_, std::exchange(landed_, std::move(res)));
}

void OrganizerPage::show_row(int row) {
    const auto& pairs = plan();
    // Row -1 or one past the plan clears the preview panel instead of reading outside the list.
    preview_->show_file(row >= 0 && row < int(pairs.size()) ? pairs[std::size_t(row)].first
                                                            : QString());
}

void OrganizerPage::play_row(int row) {
    const auto& pairs = plan();
    if (row >= 0 && row < int(pairs.size())) preview_->test_play(pairs[std::size_t(row)].first);
}

// ---- Buttons ------------------------------------------------------------------------------------

void OrganizerPage::update_buttons() {
    // A job that has ended is not enough: the panel must have stopped running too. Renaming also
    // needs a current plan with at least one pair.
    const bool idle = !working_ && !activity_->running();
    preset_->setEnabled(idle);
    inside_->setEnabled(idle);
    go_->setEnabled(idle && plan_ready_ && !plan().empty());
}

void OrganizerPage::job_started(worker::Job* job, const QString& title, qint64 total,
                                const QString& note) {
    job_ = job;
    working_ = true;
    update_buttons();
    activity_->begin(
        title, total,
        [job = QPointer<worker::Job>(job)] {
            // The panel keeps this callback and may outlive the job; the QPointer is null by then
            // and the call does nothing.
            if (job) job->stop();
        },
        note);
    connect(job, &worker::Job::step, this,
            [this](int n, int all, const QString& current) { activity_->step(n, all, current); });
}

void OrganizerPage::report_run(worker::Job* job, Landed landed) {
    // `landed` is a pointer to a member function, so renames and zip fixes share this wiring and
    // differ only in the method that reads the RunEnd.
    job->on_done<RunEnd>(this, [this, landed](const RunEnd& end) { (this->*landed)(end); });
    connect(job, &worker::Job::failed, this, [this](const QString& e) { failed(e); });
}

void OrganizerPage::job_ended() {
    job_ = nullptr;
    // Cleared before update_buttons, which reads it to decide whether the page is idle.
    working_ = false;
    update_buttons();
}

}  // namespace pages
