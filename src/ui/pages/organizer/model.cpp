/*
 * Puts the page's results into words and backs its table with a flat model and a delegate that
 * remembers cell sizes. The text helpers touch no widget: count_reasons tallies what
 * preview_summary later ranks, and look_inside fills the ZipLook that stopped_look and
 * zip_question describe. For the table, begin names a model to measure, and repeated measure calls
 * gather the sizes that sizeHint then finds by text, font, features and room.
 */
#include "ui/pages/organizer/organizer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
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

namespace pages {

using namespace organizer_parts;

// ---- Pure parts ---------------------------------------------------------------------------------

ReasonCounts count_reasons(const std::vector<filing::Rename>& renames) {
    // \S+ takes in the ID alone, so "disc ID AB12 left out" and "disc ID CD34 left out" count as
    // one reason, not two.
    static const QRegularExpression disc(
        QStringLiteral("disc ID \\S+ left out"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    ReasonCounts out;
    // Maps a reason to its index in `out`, which keeps the order first met. An index stays right
    // when `out` grows; a pointer into it would not.
    QHash<QString, std::size_t> at;
    const QString folded = QStringLiteral("disc ID left out");
    for (const filing::Rename& r : renames) {
        for (QString part : r.why.split(QStringLiteral(", "))) {
            if (part.contains(QLatin1String("left out"), Qt::CaseInsensitive))
                part.replace(disc, folded);
            // "Case changed, spaces tidied" in one file and "Spaces tidied" in another give "case
            // changed" 1 and "spaces tidied" 2. An empty part has no letter to index.
            if (!part.isEmpty()) part[0] = part[0].toLower();
            const auto found = at.constFind(part);
            if (found == at.constEnd()) {
                at.insert(part, out.size());
                out.emplace_back(part, 1);
            } else {
                ++out[*found].second;
            }
        }
    }
    return out;
}

QString preview_summary(qint64 renames, const ReasonCounts& reasons) {
    QString text = n_text(renames) + QStringLiteral(
                                         " files would be renamed. Files we can't read clearly "
                                         "are left alone.");
    if (reasons.empty()) return text;
    // A copy is sorted, so the caller's list keeps its order. Equal counts stay in the order first
    // met: 4, 9, 4 becomes 9, 4, 4 with the earlier 4 in front.
    ReasonCounts top = reasons;
    std::stable_sort(top.begin(), top.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (top.size() > 5) top.resize(5);
    QStringList parts;
    for (const auto& [reason, count] : top) parts << n_text(count) + QLatin1Char(' ') + reason;
    return text + QStringLiteral(" Why: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
}

// A run of 10 that stops after reaching 5 and moving 3 tells of 5 - 3 = 2 left alone; a finished
// run counts from the total, so 3 moved leaves 7.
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
    if (left > 0)
        out.detail = n_text(left) + QStringLiteral(
                                        " were left alone (a file with that name already "
                                        "exists, or it's open elsewhere). ");
    out.detail += QStringLiteral("Rescan in your karaoke program so it sees the new names.");
    return out;
}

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
    // With no zip fixed, the detail begins with the space meant to part the two sentences.
    out.detail = out.detail.trimmed();
    return out;
}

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
            // `stop` keeps the last answer, which later tells whether the plan was cut short. A
            // stop is not counted as a zip: two answers to go on and then a stop give looked = 2.
            stop = core::stop_asked(should_stop);
            if (!stop) ++look.looked;
            return stop;
        });
    look.stopped = stop;
    return look;
}

QString stopped_look(const ZipLook& look) {
    // The count of zips comes with the first progress report, after the first stop test.
    if (look.total == 0) return QStringLiteral("Stopped before looking inside any zip");
    return QStringLiteral("Stopped after looking inside ") + n_text(look.looked) +
           QStringLiteral(" of ") + n_text(look.total) + QStringLiteral(" zips");
}

QString zip_question(const ZipLook& look) {
    QString text;
    if (look.stopped) text = stopped_look(look) + QStringLiteral(".\n\n");
    // Both front() calls need something to return, so the plan must hold at least one zip and its
    // first entry at least one rename.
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
    // The rows may change only between the two reset calls; the view then drops its indexes and
    // selection instead of asking for rows that are gone.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

namespace {

// The options a table view gives its delegate when it measures a column.
struct ViewOptions : QTableView {
    using QTableView::initViewItemOption;
};

}  // namespace

// The view owns the delegate as its parent and is watched for font and style changes, which make
// the kept sizes wrong.
RenameDelegate::RenameDelegate(QTableView* view) : QStyledItemDelegate(view), view_(view) {
    view->installEventFilter(this);
}

// This runs for each cell asked about, so the font's key string is rebuilt only when the font or
// its resolve mask differs from the last one seen.
RenameDelegate::Key RenameDelegate::key(const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    if (font_key_.isEmpty() || !(option.font == font_) ||
        option.font.resolveMask() != font_.resolveMask()) {
        font_ = option.font;
        font_key_ = option.font.key();
    }
    return {index.data(Qt::DisplayRole).toString(), font_key_, int(option.features),
            option.rect.width(), option.rect.height()};
}

QSize RenameDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const Key k = key(option, index);
    const auto found = sizes_.constFind(k);
    if (found != sizes_.constEnd()) return *found;
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    sizes_.insert(k, size);
    return size;
}

// `rows` is not owned and must live until measuring ends. A measuring under way is dropped, but
// sizes_ stays, since the table may still show the earlier rows.
void RenameDelegate::begin(const QAbstractItemModel* rows) {
    rows_ = rows;
    row_ = 0;
    next_.clear();
}

bool RenameDelegate::measure(double budget_ms) {
    if (!rows_) return true;
    QElapsedTimer clock;
    clock.start();
    // Polishing first lets a pending style or font reach the view before its font goes into the
    // keys.
    view_->ensurePolished();
    // Filled as the view fills its own options: font, features and room are part of the key, so
    // sizes stored under other values would not be found again. The function is protected in the
    // view, hence ViewOptions.
    QStyleOptionViewItem option;
    (view_->*(&ViewOptions::initViewItemOption))(&option);
    const int rows = rows_->rowCount();
    const int columns = rows_->columnCount();
    for (; row_ < rows; ++row_) {
        // Tested between rows, so a slice may run over by one row. row_ outlives the call, and the
        // next slice goes on from there.
        if (double(clock.nsecsElapsed()) / 1e6 >= budget_ms) return false;
        for (int c = 0; c < columns; ++c) {
            const QModelIndex index = rows_->index(row_, c);
            const Key k = key(option, index);
            // A text that recurs, such as one reason in 300 rows, is laid out once; one kept from
            // an earlier preview is not laid out again.
            if (next_.contains(k)) continue;
            const auto found = sizes_.constFind(k);
            next_.insert(k, found != sizes_.constEnd()
                                ? *found
                                : QStyledItemDelegate::sizeHint(option, index));
        }
    }
    // Replacing the old sizes only at the end drops the texts no longer in the rows. With rows_
    // null, later calls return true at once.
    sizes_ = std::exchange(next_, {});
    rows_ = nullptr;
    return true;
}

bool RenameDelegate::eventFilter(QObject* watched, QEvent* event) {
    // The view is no editor: its own events never reach the delegate's editor handling.
    if (watched != view_) return QStyledItemDelegate::eventFilter(watched, event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        // next_ may hold sizes in the old font, so a measuring under way starts over at row 0;
        // rows_ stays set for the next slice.
        sizes_.clear();
        next_.clear();
        row_ = 0;
    }
    return false;
}

int RenameModel::rowCount(const QModelIndex& parent) const {
    // The table is flat, so a valid parent, which would be a cell, has no rows beneath it.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RenameModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant RenameModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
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
    return role == Qt::ToolTipRole ? plain_tip(text) : text;
}

QVariant RenameModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const heads[] = {"Now", "Will be", "Why"};
    return section >= 0 && section < 3 ? QString::fromLatin1(heads[section]) : QVariant();
}

}  // namespace pages
