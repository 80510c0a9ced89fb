/*
 * Builds footers, words counts, sizes and patterns for people, runs an undo in the background, and
 * keeps a table's selection in step with the preview. The functions hold no state between calls
 * beyond one compiled expression. The undo ties its handlers to the panel it reports in, so they
 * end with that panel.
 */
#include "ui/pages/helpers.h"

#include <QHBoxLayout>
#include <QObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>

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

// The row has no parent yet: the caller adds it to its own layout, which then owns it and gives
// the widgets their parent.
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

// Copies the text between tokens as it stands and rewords each token. The comparison is
// case-sensitive: "{discid}" gives "Disc ID", but "{DiscID}" takes the general path and gives
// "Discid".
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
        // The next stretch of plain text begins after the closing brace. Whatever follows the last
        // token is added at the end, so a pattern without tokens comes back unchanged.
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
    // 250,000,000 bytes are exactly 0.25, which rounds to the even digit and reads "0.2 GB";
    // 99,999,999 bytes stay in megabytes and read "100 MB".
    const double value = static_cast<double>(bytes) / (giga ? 1e9 : 1e6);
    char text[64];
    // to_chars writes no closing null, so the length comes from the returned pointer. The largest
    // 64-bit count needs ten digits, a point and one decimal, well within the buffer.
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
    // The total is at least 1, so a batch with nothing to put back doesn't give the panel a total
    // of zero.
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

// The first row with the same path wins. An empty panel has nothing to match, so the table is left
// alone.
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

}  // namespace pages
