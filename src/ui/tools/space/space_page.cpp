#include "ui/tools/space/space_page.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include "core/base/config.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "ui/look/style.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/space/text.h"
#include "ui/widgets/bars.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/tablefit.h"

namespace space_page {
namespace {

// How long a turn spends letting go of a folder's table, and the rows it lets go of at a time.
constexpr double kDropSliceMs = 2.0;
constexpr int kDropRows = 20;

// The head line. Its text comes back to the same few sentences (the wait line at every folder
// opened), and laying one out costs: the hourglass is a colour emoji, whose picture the font
// engine decodes again at every layout of text that holds it, and a label lays a wrapped text
// out many times over to measure it. So the sizes it gives for a text are kept, for as long as
// its font, margins and size limits stay.
class Head : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override {
        Sizes& s = sizes();
        if (!s.hint) s.hint = QLabel::sizeHint();
        return *s.hint;
    }
    QSize minimumSizeHint() const override {
        Sizes& s = sizes();
        if (!s.least) s.least = QLabel::minimumSizeHint();
        return *s.least;
    }
    int heightForWidth(int w) const override {
        Sizes& s = sizes();
        const auto it = s.heights.find(w);
        if (it != s.heights.end()) return it->second;
        const int h = QLabel::heightForWidth(w);
        if (s.heights.size() < kWidths) s.heights.emplace(w, h);
        return h;
    }

private:
    static constexpr std::size_t kTexts = 8;
    static constexpr std::size_t kWidths = 16;
    struct Sizes {
        std::optional<QSize> hint;
        std::optional<QSize> least;
        std::map<int, int> heights;
    };
    // What else a label's sizes depend on.
    struct Setting {
        QFont font;
        QMargins margins;
        QSize least;
        QSize most;
        int margin = 0;
        int indent = 0;
        bool wrap = false;
        int align = 0;
        int format = 0;
        QSizePolicy policy;
        bool operator==(const Setting& o) const {
            return font == o.font && margins == o.margins && least == o.least && most == o.most &&
                   margin == o.margin && indent == o.indent && wrap == o.wrap && align == o.align &&
                   format == o.format && policy == o.policy;
        }
    };
    Sizes& sizes() const {
        ensurePolished();
        const Setting now{
            font(),   contentsMargins(), minimumSize(),    maximumSize(),     margin(),
            indent(), wordWrap(),        int(alignment()), int(textFormat()), sizePolicy()};
        if (!(now == setting_)) {
            setting_ = now;
            kept_.clear();
        }
        if (kept_.size() >= kTexts && kept_.find(text()) == kept_.end()) kept_.clear();
        return kept_[text()];
    }
    mutable Setting setting_;
    mutable std::map<QString, Sizes> kept_;
};

}  // namespace

SpacePage::SpacePage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell) {
    setObjectName(QStringLiteral("space"));
    auto* outer = new QVBoxLayout(this);
    heading::add(outer, QStringLiteral("Disk space"));
    auto* crumb_row = new QHBoxLayout;
    back_ = new QPushButton(QStringLiteral("\u2039  Back"));
    back_->setObjectName(QStringLiteral("back"));
    connect(back_, &QPushButton::clicked, this, [this] { go_back(); });
    where_ = new QLabel;
    where_->setObjectName(QStringLiteral("where"));
    where_->setTextFormat(Qt::RichText);
    connect(where_, &QLabel::linkActivated, this, [this](const QString& key) { crumb(key); });
    explore_ = new QPushButton(QStringLiteral("\U0001F4C2  Open in Explorer"));
    explore_->setObjectName(QStringLiteral("explore"));
    connect(explore_, &QPushButton::clicked, this, [this] { activity::open_folder(folder_); });
    crumb_row->addWidget(back_);
    crumb_row->addWidget(where_, 1);
    crumb_row->addWidget(explore_);
    outer->addLayout(crumb_row);
    head_ = new Head(QStringLiteral("Adding it all up") + kWait);
    head_->setObjectName(QStringLiteral("head"));
    head_->setWordWrap(true);
    head_->setTextFormat(Qt::RichText);
    outer->addWidget(head_);
    activity_ = new activity::Activity;
    outer->addWidget(activity_);
    auto* holder = new QWidget;
    body_ = new QVBoxLayout(holder);
    auto* scroll = new QScrollArea;
    scroll->setWidget(holder);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto* again = new QPushButton(QStringLiteral("Add it up again"));
    again->setObjectName(QStringLiteral("again"));
    connect(again, &QPushButton::clicked, this, [this] { load(); });
    outer->addLayout(pages::footer({again}));
    crumbs();
    load();
}

SpacePage::~SpacePage() = default;

QStringList SpacePage::library_folders() const {
    return config::get_text_list(services_.settings().values(), "library_folders");
}

void SpacePage::run(worker::Job* job, std::function<void()> failed) {
    connect(job, &worker::Job::failed, this,
            [this, failed = std::move(failed)](const QString& message) {
                head_->setText(QStringLiteral("Couldn't add it up: ") +
                               message.left(200).toHtmlEscaped());
                if (failed) failed();
            });
    jobs_.append(job);
    while (jobs_.size() > 8) jobs_.removeFirst();
    job->start();
}

void SpacePage::load() {
    const config::Json settings = services_.settings().values();
    const services::DupeGroups groups = services_.library().dupe_groups();
    const QStringList roots = config::get_text_list(settings, "library_folders");
    const double years = years_;
    const QString db_path = services_.db_path();
    const std::uint64_t gen = ++pending_gen_;
    if (stale_btn_) stale_btn_->setEnabled(false);
    auto* job = worker::make(
        services_, [settings, groups, roots, years, db_path, hook = load_hook_](worker::Job&) {
            if (hook) hook(years);
            db::Connection& con = db::connect(db_path);
            auto out = std::make_shared<Loaded>();
            std::optional<trim::PlayRecords> records(trim::read_plays(con, roots));
            // Without any play records the card says so and lists nothing: every song would
            // count as never played.
            const bool any = !records->sources.isEmpty();
            trim::Overview o =
                trim::overview(con, settings, groups, years, any ? records : std::nullopt);
            out->report = std::move(o.report);
            if (o.stale) {
                out->stale = std::move(*o.stale);
            } else {
                out->stale.years = years;
                out->stale.unreadable = records->unreadable;
            }
            out->sources = records->sources;
            out->hist = std::move(records->hist);
            out->stale_items = records_of(std::move(out->stale.items));
            out->stale.items.clear();
            out->shrink = std::move(o.shrink);
            return std::shared_ptr<const Loaded>(std::move(out));
        });
    job->on_done<std::shared_ptr<const Loaded>>(
        this, [this, gen](const std::shared_ptr<const Loaded>& r) { loaded(gen, r); });
    run(job, [this, gen] {
        // A failed newest adding-up leaves the report on show as the one to act on.
        if (gen != pending_gen_) return;
        shown_gen_ = gen;
        if (stale_btn_ && r_ && !r_->stale_items.empty()) stale_btn_->setEnabled(true);
    });
}

void SpacePage::loaded(std::uint64_t gen, const std::shared_ptr<const Loaded>& r) {
    // An older adding-up may still list files a later move took away.
    if (gen != pending_gen_ || !r) return;
    worker::let_go(services_, std::exchange(r_, r));
    shown_gen_ = gen;
    if (!folder_.isEmpty())
        open_folder(folder_, false);
    else
        overview();
}

void SpacePage::clear() {
    junk_card_ = nullptr;
    zip_card_ = nullptr;
    stale_btn_ = nullptr;
    const QPointer<FileTable> table = folder_table_.data();
    folder_table_ = nullptr;
    while (body_->count() > 0) {
        QLayoutItem* item = body_->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            // A folder's table has many cells to let go of: it goes in turns of its own, not
            // with the polish, layout and paint of what shows next.
            if (w != table) w->deleteLater();
        }
        delete item;
    }
    if (table) let_go_of(table);
}

void SpacePage::let_go_of(const QPointer<FileTable>& table) {
    // (A timer of 1 ms: one of 0 would be a posted call, run in the same pass as the rest.)
    QTimer::singleShot(1, this, [this, table] {
        if (!table) return;
        // Its rows a run at a time, for a slice of the turn, then the table itself.
        QElapsedTimer clock;
        clock.start();
        while (table->rowCount() > 0 && double(clock.nsecsElapsed()) / 1e6 < kDropSliceMs)
            table->setRowCount(std::max(0, table->rowCount() - kDropRows));
        if (table->rowCount() > 0)
            let_go_of(table);
        else
            delete table.data();
    });
}

void SpacePage::title(const QString& text) {
    body_->addWidget(plain_label(text, QStringLiteral("acttitle")));
}

void SpacePage::section(const QString& text, std::vector<bars::Row> rows, const QString& colour,
                        std::optional<double> top, std::function<void(int)> on_click) {
    if (rows.empty()) return;
    title(text);
    auto* chart = new bars::Bars(std::move(rows), colour, top, std::move(on_click));
    chart->setObjectName(text);
    body_->addWidget(chart);
}

QPushButton* SpacePage::btn(const QString& text, std::function<void()> fn) {
    auto* b = new QPushButton(text);
    // Queued: what the button starts may redraw the body, and with it the button, before the
    // handler would have returned (a dialog's own event loop deletes what was let go of).
    connect(
        b, &QPushButton::clicked, this, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
    return b;
}

// ---- Overview -------------------------------------------------------------------------------

void SpacePage::overview() {
    if (!r_) return;
    crumbs();
    clear();
    const space::Report& rep = r_->report;
    head_->setText(QStringLiteral("Your library takes up <b>") + pages::gb(rep.total) +
                   QStringLiteral("</b>. Click any folder to look inside."));

    std::vector<bars::Row> drives;
    for (const space::Drive& d : rep.drives) {
        const double total = static_cast<double>(std::max<std::int64_t>(1, d.total));
        const std::int64_t pct = d.used * 100 / std::max<std::int64_t>(1, d.total);
        drives.push_back({QStringLiteral("Drive ") + d.label + QStringLiteral("  (") +
                              QString::number(pct) + QStringLiteral("% full)"),
                          static_cast<double>(d.used) / total,
                          pages::gb(d.free) + QStringLiteral(" free")});
    }
    section(QStringLiteral("How full your drives are"), std::move(drives),
            QStringLiteral("#7a7d8a"), 1.0);

    trim_cards(*r_);

    std::vector<bars::Row> roots;
    QStringList root_paths;
    for (const space::RootUse& u : rep.roots) {
        roots.push_back({u.root, static_cast<double>(u.bytes), pages::gb(u.bytes)});
        root_paths << u.root;
    }
    section(QStringLiteral("By library folder"), std::move(roots), QStringLiteral("#3aa0ff"),
            std::nullopt, [this, root_paths](int i) {
                if (i >= 0 && i < root_paths.size()) open_folder(root_paths[i]);
            });

    std::vector<bars::Row> folders;
    QStringList folder_paths;
    for (const space::FolderUse& f : rep.folders) {
        folders.push_back({f.label, static_cast<double>(f.bytes), pages::gb(f.bytes)});
        folder_paths << f.folder;
    }
    section(QStringLiteral("Biggest folders"), std::move(folders), QStringLiteral("#3aa0ff"),
            std::nullopt, [this, folder_paths](int i) {
                if (i >= 0 && i < folder_paths.size()) open_folder(folder_paths[i]);
            });

    std::vector<bars::Row> kinds;
    for (const auto& [ext, bytes] : rep.ext) {
        if (bytes == 0) continue;
        QString kind = ext;
        while (kind.startsWith(QLatin1Char('.'))) kind.remove(0, 1);
        kind = kind.isEmpty() ? QStringLiteral("?") : kind.toUpper();
        kinds.push_back({kind, static_cast<double>(bytes), pages::gb(bytes)});
        if (kinds.size() == 10) break;
    }
    section(QStringLiteral("By kind of file"), std::move(kinds), QStringLiteral("#ff7a2f"));
    body_->addStretch();
}

void SpacePage::set_years(int years) {
    if (years <= 0 || years == years_) return;
    years_ = years;
    head_->setText(QStringLiteral("Checking play records") + kWait);
    load();
}

}  // namespace space_page
