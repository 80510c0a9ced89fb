#include "ui/pages/helpers.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QObject>
#include <QPushButton>
#include <QTableView>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/base/numbers.h"
#include "core/library/db.h"
#include "core/moves/journal.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"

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

worker::Job* undo_in_background(app::MainWindow& app, activity::Activity& panel,
                                const QString& batch, const QString& what,
                                std::function<void()> after) {
    services::Services& services = app.services();
    std::int64_t n = 0;
    {
        db::Statement& st = db::connect(services.db_path())
                                .cached(QStringLiteral("SELECT COUNT(*) FROM journal "
                                                       "WHERE batch=? AND state='done'"));
        st.bind(1, batch);
        if (st.step()) n = st.int64(0);
        st.reset();
    }
    auto* job = new worker::Job(services, [db = services.db_path(), batch](worker::Job& self) {
        const journal::UndoResult r = journal::undo(db::connect(db), batch, self.ticker());
        return QVariant::fromValue(QList<int>{r.restored, r.skipped});
    });
    panel.begin(QStringLiteral("Putting back ") + nfiles(n), std::max<std::int64_t>(1, n), {},
                QStringLiteral("Every file goes back exactly where it was."));
    QObject::connect(job, &worker::Job::step, &panel,
                     [&panel](int done, int total, const QString& current, const QVariantList&) {
                         panel.step(done, total, current);
                     });
    QObject::connect(
        job, &worker::Job::done, &panel,
        [&app, &panel, what, after = std::move(after)](const QVariant& result) {
            const auto counts = result.value<QList<int>>();
            const int restored = counts.value(0);
            const int skipped = counts.value(1);
            panel.finish(QStringLiteral("Put back ") + numbers::thousands(restored) +
                             QLatin1Char(' ') + what,
                         skipped > 0 ? numbers::thousands(skipped) +
                                           QStringLiteral(" skipped (already there or missing).")
                                     : QStringLiteral("Your library is as it was."));
            if (after) after();
            app.data_changed();
        });
    QObject::connect(job, &worker::Job::failed, &panel, [&panel](const QString& message) {
        panel.finish(QStringLiteral("Undo stopped because of a problem"), message, {}, false);
    });
    return job->start();
}

namespace {

// Watches the view's viewport and shares its width out again at every resize.
class LastColumnFit : public QObject {
public:
    LastColumnFit(QTableView* table, double last_share)
        : QObject(table), table_(table), share_(last_share) {
        const int n = table->horizontalHeader()->count();
        for (int c = 0; c + 1 < n; ++c) set_.push_back(table->columnWidth(c));
        table->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == table_->viewport()) fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit() {
        const int room = table_->viewport()->width();
        int wanted = 0;
        for (int w : set_) wanted += w;
        if (room <= 0 || wanted <= 0) return;
        const double left = room * (1.0 - share_);
        const double scale = std::min(1.0, left / wanted);
        for (std::size_t c = 0; c < set_.size(); ++c) {
            const int w = std::max(40, static_cast<int>(std::lround(set_[c] * scale)));
            if (table_->columnWidth(static_cast<int>(c)) != w)
                table_->setColumnWidth(static_cast<int>(c), w);
        }
    }

    QTableView* table_;
    double share_;
    std::vector<int> set_;
};

}  // namespace

void fit_last_column(QTableView* table, double last_share) { new LastColumnFit(table, last_share); }

}  // namespace pages
