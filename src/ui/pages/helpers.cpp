#include "ui/pages/helpers.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/base/numbers.h"
#include "core/library/db.h"
#include "core/moves/journal.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/widgets/preview.h"

namespace pages {

QHBoxLayout* footer(const QList<QWidget*>& left, QPushButton* primary) {
    auto* row = new QHBoxLayout;
    for (QWidget* w : left) row->addWidget(w);
    row->addStretch(0);
    if (primary) {
        primary->setObjectName(QStringLiteral("primary"));
        row->addWidget(primary);
    }
    return row;
}

QString pattern_words(const QString& pattern) {
    static const QRegularExpression token(QStringLiteral("\\{(\\w+)\\}"),
                                          QRegularExpression::UseUnicodePropertiesOption);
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

QString nfiles(std::int64_t n) {
    return numbers::thousands(n) + (n == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

QString gb(std::int64_t bytes) {
    // Rounded from the double's exact value with halves to even, as printf does in the C locale
    // (whatever the user's locale); Qt's own formatting rounds halves away from zero.
    const bool giga = bytes >= 100'000'000;
    const double value = static_cast<double>(bytes) / (giga ? 1e9 : 1e6);
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, giga ? 1 : 0).ptr;
    return QString::fromLatin1(text, end - text) +
           (giga ? QStringLiteral(" GB") : QStringLiteral(" MB"));
}

worker::Job* undo_in_background(services::Services& services, activity::Activity& panel,
                                const QString& batch, const QString& what,
                                std::function<void()> after) {
    const std::int64_t n = journal::done_count(db::connect(services.db_path()), batch);
    auto* job = worker::make(services, [db = services.db_path(), batch](worker::Job& self) {
        return journal::undo(db::connect(db), batch, self.ticker());
    });
    panel.begin(QStringLiteral("Putting back ") + nfiles(n), std::max<std::int64_t>(1, n), {},
                QStringLiteral("Every file goes back exactly where it was."));
    QObject::connect(job, &worker::Job::step, &panel,
                     [&panel](int done, int total, const QString& current) {
                         panel.step(done, total, current);
                     });
    job->on_done<journal::UndoResult>(&panel, [&services, &panel, what, after = std::move(after)](
                                                  const journal::UndoResult& result) {
        const int restored = result.restored;
        const int skipped = result.skipped;
        panel.finish(
            QStringLiteral("Put back ") + numbers::thousands(restored) + QLatin1Char(' ') + what,
            skipped > 0 ? numbers::thousands(skipped) +
                              QStringLiteral(" skipped (already there or missing).")
                        : QStringLiteral("Your library is as it was."));
        if (after) after();
        services.library().data_changed();
    });
    QObject::connect(job, &worker::Job::failed, &panel, [&panel](const QString& message) {
        panel.finish(QStringLiteral("Undo stopped because of a problem"), message, {}, false);
    });
    return job->start();
}

void keep_preview(QTableView* table, preview::Preview* panel, int rows,
                  const std::function<QString(int)>& path_of) {
    const QString shown = panel->path();
    if (shown.isEmpty()) return;
    for (int r = 0; r < rows; ++r) {
        if (path_of(r) != shown) continue;
        table->selectionModel()->setCurrentIndex(
            table->model()->index(r, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return;
    }
    panel->show_file({});
}

std::vector<int> share_columns(const std::vector<int>& wanted, int names, int room) {
    constexpr int kLeast = 40;
    const int n = static_cast<int>(wanted.size());
    names = std::clamp(names, 0, n);
    std::vector<int> out(wanted.size(), kLeast);
    if (n == 0) return out;
    const auto sum = [&wanted, kLeast](int from, int to) {
        long long total = 0;
        for (int c = from; c < to; ++c) total += std::max(kLeast, wanted[std::size_t(c)]);
        return total;
    };
    // Gives columns [from, to) `budget` px: all they want when it holds them, else shares in
    // proportion to what they want.
    const auto give = [&](int from, int to, long long budget) {
        const long long want = sum(from, to);
        for (int c = from; c < to; ++c) {
            const int w = std::max(kLeast, wanted[std::size_t(c)]);
            out[std::size_t(c)] =
                budget >= want
                    ? w
                    : std::max(kLeast, static_cast<int>(budget * w / std::max(1LL, want)));
        }
    };
    const long long reasons = sum(names, n);
    const long long floor = std::min(reasons, static_cast<long long>(room) / 4);
    give(0, names, std::max(0LL, room - floor));
    long long used = 0;
    for (int c = 0; c < names; ++c) used += out[std::size_t(c)];
    give(names, n, std::max(0LL, room - used));
    // The last column takes what is left, so the columns fill the view exactly when they can.
    used = 0;
    for (int c = 0; c + 1 < n; ++c) used += out[std::size_t(c)];
    out.back() = std::max(kLeast, static_cast<int>(room - used));
    return out;
}

namespace {

// Watches the view's viewport and model and shares the width out again after each change.
class ColumnFit : public QObject {
public:
    ColumnFit(QTableView* table, int names, int lines)
        : QObject(table), table_(table), names_(names), lines_(std::max(1, lines)) {
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] { fit(); });
        table->viewport()->installEventFilter(this);
        table->horizontalHeader()->setStretchLastSection(false);
        if (lines_ > 1) {
            table->setWordWrap(true);
            QHeaderView* rows = table->verticalHeader();
            rows->setSectionResizeMode(QHeaderView::Fixed);
            rows->setDefaultSectionSize(lines_ * table->fontMetrics().lineSpacing() + 8);
        }
        watch(table->model());
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == table_->viewport()) fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QAbstractItemModel* model) {
        if (!model) return;
        const auto later = [this] { timer_.start(); };
        connect(model, &QAbstractItemModel::modelReset, this, later);
        connect(model, &QAbstractItemModel::rowsInserted, this, later);
        connect(model, &QAbstractItemModel::rowsRemoved, this, later);
        connect(model, &QAbstractItemModel::dataChanged, this, later);
        connect(model, &QAbstractItemModel::layoutChanged, this, later);
    }

    void fit() {
        const int room = table_->viewport()->width();
        QHeaderView* header = table_->horizontalHeader();
        const int n = header->count();
        if (room <= 0 || n == 0) return;
        // Qt measures the rows in view and others near them, at most 1,000 in all.
        const QAbstractItemView& view = *table_;
        std::vector<int> wanted;
        // Text spread over several lines needs a little more than its share of one line, as
        // lines break between words; one very long cell is not let to take the room of all
        // the others: it is cut anyway.
        const int slack = lines_ > 1 ? 4 * table_->fontMetrics().averageCharWidth() : 0;
        std::vector<int> one_line;
        long long one_line_total = 0;
        for (int c = 0; c < n; ++c) {
            const int text = view.sizeHintForColumn(c);
            one_line.push_back(std::max(text, header->sectionSizeHint(c)));
            one_line_total += std::max(40, one_line.back());
            int wrapped = (text + lines_ - 1) / lines_ + slack;
            if (lines_ > 1) wrapped = std::min(wrapped, room * 2 / 3);
            wanted.push_back(std::max(wrapped, header->sectionSizeHint(c)));
        }
        // Texts that fit the room on one line each keep to one line: no name breaks for nothing.
        if (one_line_total <= room) wanted = one_line;
        const std::vector<int> widths = share_columns(wanted, names_, room);
        for (int c = 0; c < n; ++c)
            if (table_->columnWidth(c) != widths[std::size_t(c)])
                table_->setColumnWidth(c, widths[std::size_t(c)]);
    }

    QTableView* table_;
    int names_;
    int lines_;
    QTimer timer_;
};

}  // namespace

void fit_columns(QTableView* table, int names, int lines) { new ColumnFit(table, names, lines); }

}  // namespace pages
