/*
 * Turns the results and problem entries of the page into what the user reads. Results of moves and
 * emptyings become a title and detail made only from the counts and folders passed in. For the
 * table, the model holds a shared list of entries plus a map of outcomes keyed by row number, and
 * composes each cell from both whenever the view asks, so nothing is stored as finished text. The
 * list must be set before rows are marked, since a new list drops the outcomes. Where an entry has
 * a copy that stays, both columns shorten their paths against each other, so the two show where
 * they differ.
 */
#include "ui/pages/health/health.h"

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
#include "ui/look/style.h"
#include "ui/pages/health/parts.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/tablefit.h"

namespace pages {

using namespace health_parts;

Summary move_summary(const problems::MoveResult& res) {
    // Files held back because their kept copy is gone or changed get their own sentence below, so
    // they come out of the skipped count here. With 5 skipped in all and 2 of them for that
    // reason, the text says 3 were skipped and 2 were left in place.
    const std::int64_t skipped = res.skipped() - res.kept_gone;
    const QString head =
        res.stopped ? QStringLiteral("Stopped. Moved ") + numbers::thousands(res.n) +
                          QStringLiteral(" of ") + with_s(res.total, QStringLiteral("file")) +
                          QStringLiteral(" to Quarantine")
                    : QStringLiteral("Done: moved ") + with_s(res.n, QStringLiteral("file")) +
                          QStringLiteral(" to Quarantine");
    QStringList names;
    // Each folder is named by its last two path parts in quotes, enough to find it without the
    // whole path.
    for (const QString& q : res.qdirs)
        names << QLatin1Char('"') + paths::name(paths::parent(q)) + paths::separator() +
                     paths::name(q) + QLatin1Char('"');
    QString where;
    // One folder stands alone, and more are joined as a sentence: three give "A", "B" and "C" with
    // a comma only between the first two. No folders leave this empty, which matters only when
    // something was moved.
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
    const auto were = [](std::int64_t n) {
        return n == 1 ? QStringLiteral(" was") : QStringLiteral(" were");
    };
    // Each sentence from here on brings its own leading space, so any of them can be absent
    // without upsetting the spacing of the others.
    if (res.fine != 0)
        detail += QLatin1Char(' ') + numbers::thousands(res.fine) +
                  QStringLiteral(" turned out fine on a second check and") + were(res.fine) +
                  QStringLiteral(" left alone.");
    if (skipped != 0)
        detail += QLatin1Char(' ') + numbers::thousands(skipped) + were(skipped) +
                  QStringLiteral(" skipped (already gone, or open in another program).");
    if (res.kept_gone != 0)
        detail += QLatin1Char(' ') + numbers::thousands(res.kept_gone) + were(res.kept_gone) +
                  QStringLiteral(
                      " left in place because the copy that stays is gone or "
                      "has changed.");
    detail += QStringLiteral(" Rescan in your karaoke program so it stops listing them.");
    // When nothing was moved, the first sentence present starts with a space; trimming takes it
    // off.
    detail = detail.trimmed();

    return {head, detail};
}

Summary purge_summary(std::int64_t n, std::int64_t freed, std::int64_t failed, bool stopped) {
    QString detail;
    // Failures win over a stop: if 2 files failed and the run was also stopped, the detail tells
    // of the 2 failures only. Quarantine is called empty only when neither happened.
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

// Shortens a path to the part that tells it from `other`. Without `other` it is shown from the
// root's own folder name down, so D:/Karaoke/A/x.mp3 under D:/Karaoke reads Karaoke/A/x.mp3. A
// path outside the root, or a root that has no name, gives the whole path.
QString health_parts::apart(const QString& path, const QString& other, const QString& root) {
    const paths::Style style = paths::host_style();
    const QString sep = paths::separator(style);
    if (other.isEmpty()) {
        if (root.isEmpty() || !paths::is_under(path, root, style)) return paths::tidy(path);
        const QString name = paths::name(root, style);
        const QString inside = paths::relative(path, root, style);
        return name.isEmpty() ? paths::tidy(path) : name + sep + inside;
    }
    // Splits at separators and drops empty parts, so a doubled or leading separator adds nothing.
    // The loop runs one step past the last character to collect the final part, and the end test
    // comes first so that `p[i]` is never read there.
    const auto split = [style](const QString& p) {
        QStringList parts;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= p.size(); ++i) {
            if (i == p.size() || paths::is_separator(p[i], style)) {
                if (i > start) parts << p.mid(start, i - start);
                start = i + 1;
            }
        }
        return parts;
    };
    const QStringList mine = split(path);
    const QStringList theirs = split(other);
    // Folders only: the file names are shown whatever they share. The row starts at the deepest
    // folder that differs, never inside the folders both paths start with.
    const qsizetype folders = mine.size() - 1;
    const qsizetype their_folders = theirs.size() - 1;
    qsizetype shared = 0;
    while (shared < folders && shared < their_folders &&
           paths::same(mine[shared], theirs[shared], style))
        ++shared;
    // Counts equal folders back from the file, stopping before those already counted from the
    // front so that none is used twice. For D:/K/A/Disc1/x.mp3 against D:/K/B/Disc1/x.mp3,
    // `shared` is 2 (D:, K) and `same_end` is 1 (Disc1), so `from` becomes 4 - 1 - 1 = 2 and the
    // row reads A/Disc1/x.mp3 after the ellipsis.
    qsizetype same_end = 0;
    while (same_end < folders - shared && same_end < their_folders - shared &&
           paths::same(mine[folders - 1 - same_end], theirs[their_folders - 1 - same_end], style))
        ++same_end;
    // At least the folder the file is in shows.
    const qsizetype from =
        std::min(folders - same_end > shared ? folders - same_end - 1 : folders, folders - 1);
    // Nothing would be cut from the front, or the path has no folder at all (`from` is then
    // negative), so the ellipsis would be misleading.
    if (from <= 0) return paths::tidy(path);
    return QStringLiteral("\u2026") + sep + mine.mid(from).join(sep);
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
        // `tips` may be shorter than `names`; the buttons beyond it get no tooltip.
        if (i < tips.size()) b->setToolTip(tips[i]);
        connect(b, &QPushButton::clicked, this, [this, i] { setCurrentIndex(i); });
        row->addWidget(b);
        btns_.push_back(b);
    }
    row->addStretch(1);
    // Matches the initial index of 0 without emitting a signal, so whoever connects later must
    // read the first pick itself.
    if (!btns_.empty()) btns_.front()->setChecked(true);
}

void ListPicker::setCurrentIndex(int i) {
    if (i < 0 || i >= int(btns_.size())) return;
    // Runs even when the pick stays the same: a click has already toggled the checkable button,
    // and clicking the picked one would otherwise leave no button checked. `setChecked` does not
    // emit `clicked`, so this can't call itself again.
    for (int j = 0; j < int(btns_.size()); ++j) btns_[std::size_t(j)]->setChecked(j == i);
    if (i == i_) return;
    // Stored before the signal, so slots that ask for the current index or text get the new pick.
    i_ = i;
    Q_EMIT currentIndexChanged(i);
}

void ListPicker::set_count(int i, std::optional<std::int64_t> n) {
    if (i < 0 || i >= int(btns_.size())) return;
    // Built from the plain name each time, so a new count replaces the old one instead of being
    // added after it.
    btns_[std::size_t(i)]->setText(n ? names_[i] + QStringLiteral(" (") + numbers::thousands(*n) +
                                           QLatin1Char(')')
                                     : names_[i]);
}

// ---- ProblemModel ----------------------------------------------------------------------------

void ProblemModel::set_items(Items items) {
    beginResetModel();
    items_ = std::move(items);
    // Outcomes are keyed by row number and would land on unrelated files of the new list.
    marks_.clear();
    endResetModel();
}

void ProblemModel::mark(int row, const problems::Outcome& outcome) {
    // With no list set the row count is 0, so every row is turned away here.
    if (row < 0 || row >= rowCount()) return;
    marks_[row] = outcome;
    // Both columns change: the reason gains the outcome, and the file name of a moved row turns
    // muted.
    Q_EMIT dataChanged(index(row, 0), index(row, 1));
}

int ProblemModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell, and cells of a flat table have no children.
    return parent.isValid() || !items_ ? 0 : int(items_->size());
}

int ProblemModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ProblemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("File") : QStringLiteral("Why");
}

namespace {

// The file of the copy that stays that answers a row's file: the same half of a pair (the CD+G
// for a CD+G), else the copy's music, as the reason names it.
QString counterpart(const problems::Entry& e) {
    if (e.kept.empty()) return {};
    const auto suffix = [](const QString& path) {
        const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
        return dot < 0 ? QString() : path.mid(dot);
    };
    const QString own = suffix(e.path);
    const QString* music = nullptr;
    for (const QString& f : e.kept) {
        if (own.compare(suffix(f), Qt::CaseInsensitive) == 0) return f;
        if (!music && suffix(f).compare(QLatin1String(".cdg"), Qt::CaseInsensitive) != 0)
            music = &f;
    }
    return music ? *music : e.kept.front();
}

}  // namespace

QVariant ProblemModel::data(const QModelIndex& index, int role) const {
    // This also covers a missing list, whose row count is 0, so `items_` is not null below.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const problems::Entry& e = (*items_)[std::size_t(index.row())];
    const auto mark = marks_.find(index.row());
    const problems::Outcome* outcome = mark == marks_.end() ? nullptr : &mark->second;
    // An extra copy shows what tells it from the copy that stays, the reason that copy's part.
    const QString other = counterpart(e);
    if (index.column() == 0) {
        switch (role) {
            case Qt::DisplayRole:
                return apart(e.path, other, e.root);
            case tablefit::TAIL_ROLE:
                return paths::name(e.path);
            case Qt::ToolTipRole:
                return plain_tip(paths::tidy(e.path) +
                                 QStringLiteral("\nDouble-click to test-play"));
            case Qt::ForegroundRole:
                if (outcome && outcome->kind == problems::Outcome::Moved)
                    return style::tone(style::Tone::Muted);
                return {};
            default:
                return {};
        }
    }
    // "Keeping the … copy: <path>" names the copy that stays by the part that tells it apart;
    // its tooltip names it by its whole path.
    const auto why = [&e, &other](bool whole) {
        const QString lead = QStringLiteral(" copy: ");
        const qsizetype at = e.why.indexOf(lead);
        if (other.isEmpty() || at < 0) return e.why;
        return e.why.left(at + lead.size()) + (whole ? paths::tidy(other) : apart(other, e.path));
    };
    // A row found fine loses its reason, as it no longer applies. Moved and skipped rows put the
    // outcome first and keep the reason after a dot, so the narrow cell cuts the reason before the
    // outcome.
    const auto shown = [&why, outcome](bool whole) {
        const QString reason = why(whole);
        if (!outcome) return reason;
        if (outcome->kind == problems::Outcome::Fine)
            return QStringLiteral("Fine on a second check - left alone");
        QString text = outcome->kind == problems::Outcome::Moved
                           ? QStringLiteral("\u2713 Moved to Quarantine")
                           : QStringLiteral("Skipped (") + outcome->reason + QLatin1Char(')');
        if (!reason.isEmpty()) text += QStringLiteral("  \u00b7  ") + reason;
        return text;
    };
    switch (role) {
        case Qt::DisplayRole:
            return shown(false);
        case tablefit::TAIL_ROLE:
            // The copy that stays keeps its file name whole at the reason's end.
            return other.isEmpty() || !e.why.contains(QStringLiteral(" copy: "))
                       ? QVariant()
                       : QVariant(paths::name(other));
        case Qt::ToolTipRole:
            // The whole text, also when the cell has to cut it.
            return plain_tip(shown(true));
        case Qt::ForegroundRole:
            // An invalid value leaves the view's normal text colour until the row has an outcome.
            if (!outcome) return {};
            if (outcome->kind == problems::Outcome::Fine) return style::tone(style::Tone::Info);
            return style::tone(outcome->kind == problems::Outcome::Moved ? style::Tone::Good
                                                                         : style::Tone::Warn);
        default:
            return {};
    }
}

}  // namespace pages
