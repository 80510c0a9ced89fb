#include "ui/tools/tag/tag_page.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>
#include <set>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/base/stacktrace.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/search.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/tag/texts.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/preview.h"
#include "ui/widgets/tablefit.h"

namespace tag_page {

// ---- The page ----------------------------------------------------------------------------------

TagPage::TagPage(services::Services& services, app::Shell&, QWidget* parent)
    : QWidget(parent), services_(services), state_writes_(std::make_shared<StateWrites>()) {
    setObjectName(QStringLiteral("tags"));
    auto* lay = new QVBoxLayout(this);
    heading::add(
        lay, QStringLiteral("Tag editor"),
        QStringLiteral("Music files carry their own artist and title inside them (tags). Phones, "
                       "Windows and DJ "
                       "software show those, not the file name. Find the empty or wrong ones and "
                       "fill them from "
                       "the file names in one go, or type your own. Every change can be undone."));

    auto* command = new QHBoxLayout;
    check_b_ = new QPushButton(QStringLiteral("Find empty or wrong tags"));
    check_b_->setObjectName(QStringLiteral("check"));
    q_ = new QLineEdit;
    q_->setObjectName(QStringLiteral("query"));
    q_->setPlaceholderText(QStringLiteral("\u2026or search for songs to edit (shorthand works)"));
    command->addWidget(check_b_);
    command->addWidget(q_, 1);
    lay->addLayout(command);

    auto* body = new QHBoxLayout;
    model_ = new tag_table::TagModel(this);
    table_ = new tag_table::TagView;
    table_->setObjectName(QStringLiteral("tag_table"));
    table_->setModel(model_);
    table_->setItemDelegate(new tablefit::CellSizes(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->setDefaultSectionSize(34);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->hide();
    table_->setToolTip(QStringLiteral(
        "Double-click an artist or title tag to type a new one. Double-click the file to play "
        "it."));
    table_->setColumnWidth(0, 210);
    table_->setColumnWidth(1, 190);
    table_->setColumnWidth(2, 200);
    // What will be written reads whole before the file and its present tags.
    table_->setProperty(tablefit::WHOLE_COLUMNS, QVariant::fromValue(QList<int>{3}));
    tablefit::make_adjustable(table_, QStringLiteral("tags"), &services_.settings());
    // Until the user arranges the columns (a stored layout, or a drag of an edge now), they are
    // fitted to what they hold.
    arranged_ = config::get_map(services_.settings().values(), "tables").contains("tags");
    if (!arranged_) {
        table_->horizontalHeader()->setStretchLastSection(false);
        table_->viewport()->installEventFilter(this);
    }
    connect(table_->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { arranged_ = true; });
    preview_ = new preview::Preview;
    body->addWidget(table_, 1);
    body->addWidget(preview_);
    lay->addLayout(body, 1);

    info_ = new QLabel(kStart);
    info_->setObjectName(QStringLiteral("muted"));
    info_->setTextFormat(Qt::PlainText);
    info_->setWordWrap(true);
    lay->addWidget(info_);
    activity_ = new activity::Activity;
    lay->addWidget(activity_);

    save_b_ = new QPushButton(QStringLiteral("Save my edits"));
    save_b_->setObjectName(QStringLiteral("save_edits"));
    save_b_->setEnabled(false);
    earlier_b_ = new QPushButton(QStringLiteral("Undo an earlier write"));
    earlier_b_->setObjectName(QStringLiteral("earlier"));
    earlier_b_->setEnabled(false);
    earlier_ = new QMenu(earlier_b_);
    earlier_b_->setMenu(earlier_);
    go_ = new QPushButton(QStringLiteral("Use the file names"));
    go_->setEnabled(false);
    lay->addLayout(pages::footer({save_b_, earlier_b_}, go_));

    warmer_ = new QTimer(this);
    warmer_->setSingleShot(true);
    warmer_->setInterval(0);
    connect(warmer_, &QTimer::timeout, this, [this] { warm_sizes(); });

    saver_ = new QTimer(this);
    saver_->setSingleShot(true);
    saver_->setInterval(800);

    connect_parts();
    label();
    restore();
}

void TagPage::connect_parts() {
    connect(check_b_, &QPushButton::clicked, this, [this] { check(); });
    connect(q_, &QLineEdit::returnPressed, this, [this] { search(); });
    connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                preview_->show_file(model_->path(current.isValid() ? current.row() : -1));
                saver_->start();
            });
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && index.column() == 0) preview_->test_play(model_->path(index.row()));
    });
    connect(model_, &tag_table::TagModel::edited, this, [this] {
        label();
        saver_->start();
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { label(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        // A reset drops the current row: the preview follows it.
        preview_->show_file({});
        // A new list's cells are measured over a few turns before the columns are fitted: a
        // thousand rows of four columns in one turn held up the window. The first slice waits
        // for a later turn too, so the turn the list lands in stays short.
        warm_row_ = arranged_ ? -1 : 0;
        if (arranged_)
            warmer_->stop();
        else
            warmer_->start();
    });
    connect(save_b_, &QPushButton::clicked, this, [this] { save_edits(); });
    connect(go_, &QPushButton::clicked, this, [this] { fill_from_names(); });
    connect(saver_, &QTimer::timeout, this, [this] { save_in_job(); });
    connect(activity_, &activity::Activity::closed, this, [this] { label(); });
}

TagPage::~TagPage() = default;

bool TagPage::reading() const { return lane_ != nullptr || earlier_job_ != nullptr; }

void TagPage::label() {
    const auto selected = table_->selectionModel()->selectedRows();
    const std::int64_t n =
        selected.isEmpty() ? static_cast<std::int64_t>(model_->rows().size()) : selected.size();
    go_->setText(go_text(n));
    go_->setEnabled(n > 0 && !activity_->running());
    save_b_->setText(save_text(model_->edits().size()));
    save_b_->setEnabled(!model_->edits().empty());
    earlier_b_->setEnabled(!batches_.empty() && !activity_->running());
}

void TagPage::check_label() { check_b_->setText(check_text(partial_, checked_at_)); }

void TagPage::fill(std::vector<tags::Row> rows, const tag_table::Edits* edits) {
    table_->setUpdatesEnabled(false);
    model_->fill(std::move(rows), edits);
    table_->setUpdatesEnabled(true);
    const auto n = static_cast<std::int64_t>(model_->rows().size());
    info_->setText(n == 0 ? QStringLiteral("Nothing to show.")
                          : numbers::thousands(n) + QStringLiteral(" files."));
    label();
    check_label();
}

// ---- Jobs: the reading lane --------------------------------------------------------------------

void TagPage::queue(std::function<worker::Job*()> make) {
    if (lane_) {
        waiting_ = std::move(make);
        return;
    }
    worker::Job* job = make();
    lane_ = job;
    connect(job, &worker::Job::done, this, [this] { lane_ended(); });
    connect(job, &worker::Job::failed, this, [this] { lane_ended(); });
    job->start();
}

void TagPage::lane_ended() {
    lane_ = nullptr;
    if (!waiting_) return;
    auto next = std::move(waiting_);
    waiting_ = nullptr;
    queue(std::move(next));
}

// ---- The check ---------------------------------------------------------------------------------

void TagPage::check() {
    if (activity_->running()) return;
    check_b_->setEnabled(false);
    const QString db = services_.db_path();
    auto* job = worker::make(services_, [db](worker::Job& j) {
        auto res = std::make_shared<tags::CheckResult>(
            tags::mismatches(db::connect(db), j.ticker(), j.should_stop()));
        return std::shared_ptr<const tags::CheckResult>(std::move(res));
    });
    job_ = job;
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        QStringLiteral("Reading the tags in your music files"), 1,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Stop any time, or close this window: it remembers every file "
                       "it has read, so next time it carries on from there. Nothing "
                       "is changed."));
    label();
    connect(job, &worker::Job::step, this, [this](int n, int total, const QString& current) {
        activity_->step(n, total, current);
    });
    job->on_done<std::shared_ptr<const tags::CheckResult>>(
        this, [this](const std::shared_ptr<const tags::CheckResult>& res) {
            if (res) checked(*res);
        });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        activity_->finish(QStringLiteral("Couldn't read the tags"), message.left(300), {}, false);
        check_b_->setEnabled(true);
        label();
    });
    job->start();
}

void TagPage::checked(const tags::CheckResult& res) {
    check_b_->setEnabled(true);
    partial_ = !res.finished;
    checked_at_ = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const auto n = static_cast<std::int64_t>(res.rows.size());
    if (!res.finished) {
        activity_->finish(
            QStringLiteral("Stopped partway: ") + numbers::thousands(n) +
                QStringLiteral(" files with empty or different tags so far"),
            QStringLiteral("Press \u201cContinue checking\u201d any time. Files already read "
                           "aren't read again."),
            {{QStringLiteral("Continue checking"), [this] { check(); }}});
    } else if (n > 0) {
        activity_->finish(QStringLiteral("Found ") + numbers::thousands(n) +
                              QStringLiteral(" files with empty or different tags"),
                          QStringLiteral("Check the list, then \u201cUse the file names\u201d, or "
                                         "type your own. Your place and edits are saved, so you "
                                         "can close this and come back."));
    } else {
        activity_->finish(QStringLiteral("All tags match the file names \u2713"));
    }
    // A new list: the rows a gone drive held belonged to the old one.
    away_rows_.clear();
    fill(res.rows);
    save_in_job();
}

// ---- Search ------------------------------------------------------------------------------------

void TagPage::search() {
    const QString text = q_->text().trimmed();
    if (text.isEmpty()) return;
    // The index answers at once; the files' tags and their own names are read in a job.
    std::vector<QString> paths;
    const auto index = services_.index();
    if (index) {
        for (const search::SongRef& song : index->search(text, 200)) {
            for (const search::File& f : song->files()) {
                const QString name = paths::name(f.path);
                const auto dot = name.lastIndexOf(QLatin1Char('.'));
                const QString ext = dot < 0 ? QString() : name.mid(dot).toLower();
                if (tags::SUPPORTED.contains(ext)) paths.push_back(f.path);
            }
        }
    }
    info_->setText(QStringLiteral("Reading the tags of ") +
                   plural(static_cast<std::int64_t>(paths.size()), QStringLiteral("file")) +
                   QStringLiteral("\u2026"));
    const QString db = services_.db_path();
    queue([this, db, paths = std::move(paths)]() -> worker::Job* {
        auto* job = worker::make(services_, [db, paths](worker::Job& j) {
            auto rows = std::make_shared<std::vector<tags::Row>>();
            rows->reserve(paths.size());
            db::Connection& con = db::connect(db);
            int i = 0;
            for (const QString& p : paths) {
                if (j.stopped()) break;
                tags::Row r;
                r.path = p;
                if (const auto pair = tags::read(p)) {
                    r.tag_artist = pair->artist;
                    r.tag_title = pair->title;
                }
                // Each file's own names: versions of one song may be named differently.
                if (const auto credit = library_files::credit(con, p)) {
                    r.name_artist = credit->artist;
                    r.name_title = credit->title;
                }
                rows->push_back(std::move(r));
                j.tick(++i, static_cast<int>(paths.size()));
            }
            return std::shared_ptr<const std::vector<tags::Row>>(rows);
        });
        job->on_done<std::shared_ptr<const std::vector<tags::Row>>>(
            this, [this](const std::shared_ptr<const std::vector<tags::Row>>& rows) {
                if (!rows) return;
                away_rows_.clear();
                fill(*rows);
                if (rows->empty()) info_->setText(kNoSongs);
            });
        connect(job, &worker::Job::failed, this, [this](const QString& message) {
            info_->setText(QStringLiteral("Couldn't read the tags: ") + message.left(300));
        });
        return job;
    });
}

// ---- Changes from the list ---------------------------------------------------------------------

void TagPage::save_edits() {
    std::vector<tags::Change> changes;
    changes.reserve(model_->edits().entries().size());
    for (const auto& [path, pair] : model_->edits().entries())
        changes.push_back({path, pair.artist, pair.title});
    write(changes, QStringLiteral("Tags typed by hand"));
}

void TagPage::fill_from_names() {
    std::set<int> picked;
    for (const QModelIndex& i : table_->selectionModel()->selectedRows()) picked.insert(i.row());
    const auto& rows = model_->rows();
    std::vector<tags::Row> chosen;
    for (const int i : picked) chosen.push_back(rows[static_cast<std::size_t>(i)]);
    write(tags::from_names(picked.empty() ? rows : chosen),
          QStringLiteral("Tags filled from file names"));
}

void TagPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (fitted_) return;
    fitted_ = true;
    // Once laid out: the table's width is known then.
    QTimer::singleShot(0, this, [this] { fit_columns(); });
}

void TagPage::fit_columns() {
    // A layout the user arranged wins; otherwise the columns share the table's width by what
    // they hold: what will be written ("From the file name") is served first, every column keeps
    // its header's width, and the file and its present tags give way, cut with their whole text in
    // the tooltip. When even then it would be cut, the preview beside the table narrows to give
    // it the room. Fitted widths are not the user's layout, so they are not stored as one.
    if (arranged_ || warm_row_ >= 0) return;
    QHeaderView* header = table_->horizontalHeader();
    const int room = table_->viewport()->width();
    const int n = header->count();
    if (room <= 0 || n == 0) return;
    const QAbstractItemView& view = *table_;
    std::vector<int> wanted;
    std::vector<int> least;
    std::vector<tablefit::Room> kinds;
    for (int c = 0; c < n; ++c) {
        wanted.push_back(view.sizeHintForColumn(c));
        least.push_back(header->sectionSizeHint(c));
        kinds.push_back(c == 3 ? tablefit::Room::Whole : tablefit::Room::Name);
    }
    const std::vector<int> widths = tablefit::share(wanted, least, kinds, room);
    // The preview's width is worked out from the room the table has with the preview at its
    // full width, the same start each time, so it never swings back and forth. It is changed
    // after this layout pass (a change inside one is not laid out), and the table is fitted
    // again when its viewport follows.
    const int full_room = room + preview_->maximumWidth() - preview::Preview::WIDTH;
    int panel = preview::Preview::WIDTH;
    while (n > 3 && panel > preview::Preview::LEAST_WIDTH &&
           tablefit::share(wanted, least, kinds, full_room + preview::Preview::WIDTH - panel)[3] <
               wanted[3])
        --panel;
    if (panel != preview_->maximumWidth())
        QTimer::singleShot(0, preview_, [p = preview_, panel] { p->set_panel_width(panel); });
    bool resized = false;
    {
        const QSignalBlocker quiet(header);
        for (int c = 0; c < n; ++c) {
            if (header->sectionSize(c) == widths[std::size_t(c)]) continue;
            header->resizeSection(c, widths[std::size_t(c)]);
            resized = true;
        }
    }
    // The view hears nothing of the quiet resizes: it is told here, and only when a column
    // moved, since a whole table painted again costs milliseconds.
    if (!resized) return;
    QMetaObject::invokeMethod(table_, "updateGeometries");
    table_->viewport()->update();
}

void TagPage::warm_sizes() {
    // The rows a fit measures: those on show, then more below up to a thousand. The cell
    // sizes remembered here are the ones the fit asks for, so its widths are the same.
    const int rows = model_->rowCount();
    const int top = std::max(0, table_->rowAt(0));
    const int shown = std::max(1, table_->viewport()->height() /
                                      std::max(1, table_->verticalHeader()->defaultSectionSize()));
    const int end = std::min(rows, top + shown + 1000);
    const int begin = std::max(0, std::min(top, end - shown - 1000));
    if (arranged_ || warm_row_ < 0) return;
    warm_row_ = std::max(warm_row_, begin);
    const QStyleOptionViewItem option = table_->item_option();
    QAbstractItemDelegate* sizes = table_->itemDelegate();
    const int columns = model_->columnCount();
    QElapsedTimer spent;
    spent.start();
    while (warm_row_ < end && spent.nsecsElapsed() < 3'000'000) {
        for (int c = 0; c < columns; ++c) sizes->sizeHint(option, model_->index(warm_row_, c));
        ++warm_row_;
    }
    if (warm_row_ < end) {
        warmer_->start();
        return;
    }
    warm_row_ = -1;
    fit_columns();
}

bool TagPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == table_->viewport()) fit_columns();
    return QWidget::eventFilter(watched, event);
}

void TagPage::hideEvent(QHideEvent* e) {
    save_session();
    QWidget::hideEvent(e);
}

void TagPage::closeEvent(QCloseEvent* e) {
    save_session();
    QWidget::closeEvent(e);
}

}  // namespace tag_page
