#include "ui/tools/tag/tag_page.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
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
#include "core/library/search.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/tag/texts.h"
#include "ui/widgets/tablefit.h"

namespace tag_page {

// ---- The state file ----------------------------------------------------------------------------

std::optional<Session> TagPage::session_now() const {
    // Until the saved state is back, saving would write over it with an empty page.
    if (!restored_) return std::nullopt;
    Session s;
    const auto& rows = model_->rows();
    const std::size_t room = tag_table::kShown;
    // Rows of files that were away at the start follow the list, within the same cap.
    if (away_rows_.empty()) {
        s.rows.assign(rows.begin(),
                      rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), room)));
    } else {
        s.rows = rows;
        for (const tags::Row& r : away_rows_) {
            if (s.rows.size() >= room) break;
            s.rows.push_back(r);
        }
    }
    s.edits = model_->edits();
    for (const auto& [path, pair] : away_edits_.entries())
        if (!s.edits.contains(path)) s.edits.set(path, pair);
    s.pending = pending_;
    s.checked_at = checked_at_;
    s.partial = partial_;
    const QModelIndex cur = table_->currentIndex();
    s.at = cur.isValid() ? model_->path(cur.row()) : QString();
    return s;
}

void TagPage::save_session() {
    try {
        if (const auto s = session_now()) put_state(*state_writes_, ++save_gen_, SESSION(), *s);
    } catch (const std::exception& e) {
        std::cerr << "tag editor: state not saved: " << e.what() << std::endl;
    }
}

void TagPage::save_in_job() {
    // The text of a long list takes milliseconds to make and the file is flushed to the disk:
    // both are done beside the event loop. A copy of the list shares its texts.
    std::optional<Session> s = session_now();
    if (!s) return;
    auto* job = worker::make(services_, [writes = state_writes_, gen = ++save_gen_,
                                         file = SESSION(), s = std::move(*s)](worker::Job&) {
        put_state(*writes, gen, file, s);
        return true;
    });
    job->keep_out_of_headers();
    ++saves_;
    const auto ended = [this] { --saves_; };
    connect(job, &worker::Job::done, this, ended);
    connect(job, &worker::Job::failed, this, ended);
    job->start();
}

void TagPage::restore() {
    const QString file = SESSION();
    const QString db = services_.db_path();
    queue([this, file, db]() -> worker::Job* {
        auto* job = worker::make(services_, [file, db](worker::Job&) {
            std::optional<Session> s;
            QFile f(file);
            // Our own writer stays far below this; a larger file is damaged, not a list.
            constexpr qint64 kMaxBytes = 512ll << 20;
            if (f.open(QIODevice::ReadOnly) && f.size() <= kMaxBytes)
                s = parse_session(f.readAll());
            auto staged = std::make_shared<Staged>(stage(std::move(s)));
            // A write the program did not see to its end (a kill, a crash) may have written
            // some of its files: what is left, and the tags now in those files, come from the
            // undo records and the files themselves.
            if (staged->here.pending && !staged->here.pending->batch.isEmpty()) {
                try {
                    settle_pending(staged->here,
                                   tags::recorded(db::connect(db), staged->here.pending->batch),
                                   [](const QString& path) { return tags::read(path); });
                } catch (const std::exception& e) {
                    // The whole write stays on offer; its files already written are written
                    // again with the same tags.
                    std::cerr << "tag editor: undo records not read: " << e.what() << std::endl;
                }
            }
            return staged;
        });
        // The page is the state's one receiver: its list is moved into the table rather than
        // copied, so nothing of it is let go of when the job's result goes.
        job->on_done<std::shared_ptr<Staged>>(this, [this](const std::shared_ptr<Staged>& s) {
            if (s) restored_state(*s);
            restored_ = true;
        });
        connect(job, &worker::Job::failed, this, [this](const QString& message) {
            std::cerr << "tag editor: saved state not read: " << message.toStdString() << std::endl;
            restored_ = true;
        });
        return job;
    });
    refresh_earlier();
}

void TagPage::restored_state(Staged& s) {
    if (!s.read) return;
    checked_at_ = s.here.checked_at;
    partial_ = s.here.partial;
    pending_ = s.here.pending;
    away_rows_ = std::move(s.away_rows);
    away_edits_ = std::move(s.away_edits);
    const auto n = static_cast<std::int64_t>(s.here.rows.size());
    if (n > 0 || !s.here.edits.empty()) {
        fill(std::move(s.here.rows), &s.here.edits);
        if (!s.here.at.isEmpty()) {
            const auto& rows = model_->rows();
            const int shown = model_->rowCount();
            for (int i = 0; i < shown; ++i) {
                if (rows[static_cast<std::size_t>(i)].path != s.here.at) continue;
                const QModelIndex cell = model_->index(i, 1);
                table_->setCurrentIndex(cell);
                table_->scrollTo(cell);
                break;
            }
        }
        // Typed values alone come back without a list: the status line stays as it was built.
        info_->setText(n > 0 ? restored_text(n, checked_at_, s.here.edits.size(), partial_)
                             : kStart);
    }
    check_label();
    label();
    offer_resume();
}

void TagPage::offer_resume() {
    if (!pending_ || pending_->changes.empty()) return;
    const QString n = numbers::thousands(static_cast<std::int64_t>(pending_->changes.size()));
    activity_->finish(
        QStringLiteral("Writing tags was stopped with ") +
            plural(static_cast<std::int64_t>(pending_->changes.size()), QStringLiteral("file")) +
            QStringLiteral(" left"),
        QStringLiteral("Pick it up where it stopped, or leave it."),
        {{QStringLiteral("Resume (") + n + QStringLiteral(" left)"), [this] { resume(); }},
         {QStringLiteral("Forget it"), [this] { forget_pending(); }}});
}

}  // namespace tag_page
