/*
 * Writes tag changes into music files, resumes a stopped write and puts old tags back, each in a
 * worker job that reports to the page. write() stores the changes in pending_ and saves the
 * session before its job starts, so a write cut short can be offered again; written() then shrinks
 * or clears that record and brings the list and the typed values up to date. A batch id ties a
 * write, its resumption and its undo together. write() and undo() turn back while activity_
 * reports a run, and refresh_earlier() rebuilds the menu of batches that can be undone.
 */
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

// ---- Writing -----------------------------------------------------------------------------------

void TagPage::write(const std::vector<tags::Change>& changes, const QString& label_text,
                    const QString& given) {
    // Returning before anything is touched leaves an earlier unfinished write in pending_ as it
    // was.
    if (changes.empty() || activity_->running()) return;
    go_->setEnabled(false);
    save_b_->setEnabled(false);
    // resume() passes the old id, so both parts of an interrupted write are recorded under one
    // batch and one undo covers them.
    const QString batch = given.isEmpty() ? tags::new_batch_id() : given;
    pending_ = Pending{changes, label_text, batch};
    // Saved before the job starts: if the program ends mid-write, the file already names the
    // changes and their batch.
    save_session();
    const QString db = services_.db_path();
    // The job captures copies and not the page, so it touches no widget or member from its own
    // thread.
    auto* job = worker::make(services_, [db, changes, batch](worker::Job& j) {
        auto out = std::make_shared<Written>();
        out->batch = batch;
        try {
            db::Connection& con = db::connect(db);
            const tags::ApplyResult r =
                tags::apply(con, changes, j.ticker(), j.should_stop(), batch, &out->left);
            out->ok = r.done;
            out->bad = r.failed;
        } catch (const std::exception& e) {
            stacktrace::log_error(e);
            // Caught here and not left to the failed signal, so that the batch and the unwritten
            // changes travel back with the message.
            out->error =
                stacktrace::type_name(e) + QStringLiteral(": ") + QString::fromUtf8(e.what());
            // What is still to write: the changes whose old tags were never recorded.
            try {
                db::Connection& con = db::connect(db);
                const QSet<QString> done = tags::recorded(con, batch);
                // With five changes and two paths recorded, the other three go into unwritten.
                for (const tags::Change& c : changes)
                    if (!done.contains(c.path)) out->unwritten.push_back(c);
            } catch (const std::exception& again) {
                stacktrace::log_error(again);
                // When the record can't be read either, the full list stays on offer.
                out->unwritten = changes;
            }
        }
        return std::shared_ptr<const Written>(std::move(out));
    });
    job_ = job;
    const auto n = static_cast<std::int64_t>(changes.size());
    // The pointer turns null once the job is gone, so a late press on Stop does nothing.
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        QStringLiteral("Writing tags into ") + numbers::thousands(n) + QStringLiteral(" files"), n,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("The old tags are kept, so this can be undone. Stop any time: "
                       "you can resume later."));
    connect(job, &worker::Job::step, this, [this](int done, int total, const QString& current) {
        activity_->step(done, total, current);
    });
    // The requested changes are kept for written(), which works out the successes by taking away
    // what failed or was left.
    job->on_done<std::shared_ptr<const Written>>(
        this, [this, changes](const std::shared_ptr<const Written>& r) {
            if (r) written(*r, changes);
        });
    // This path leaves pending_ as write() set it, so the write can still be resumed.
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        activity_->finish(QStringLiteral("Stopped because of a problem"), message.left(300), {},
                          false);
    });
    job->start();
}

// Handles three outcomes: an error, a stop with changes left, and a finished run. The error branch
// returns early and leaves rows and typed values alone; the other two share the update at the end.
void TagPage::written(const Written& r, const std::vector<tags::Change>& changes) {
    if (!r.error.isEmpty()) {
        // Only what was never written is offered again at the next start.
        if (pending_) pending_->changes = r.unwritten;
        save_session();
        activity_->finish(QStringLiteral("Stopped because of a problem"), r.error.left(300), {},
                          false);
        refresh_earlier();
        return;
    }
    const QString note = r.bad.empty()
                             ? QString()
                             : numbers::thousands(static_cast<std::int64_t>(r.bad.size())) +
                                   QStringLiteral(
                                       " couldn't be changed (open in another program, or "
                                       "read-only?). ");
    const QString batch = r.batch;
    if (!r.left.empty()) {
        // Read before pending_ is replaced below, since the label lives in it.
        const QString label_text =
            pending_ && !pending_->label.isEmpty() ? pending_->label : QStringLiteral("Tags");
        // The remainder keeps its batch id, so resuming continues the same batch.
        pending_ = Pending{r.left, label_text, batch};
        const QString left = numbers::thousands(static_cast<std::int64_t>(r.left.size()));
        activity_->finish(
            QStringLiteral("Stopped: tags updated in ") + plural(r.ok, QStringLiteral("file")) +
                QStringLiteral(", ") + left + QStringLiteral(" left"),
            note + QStringLiteral("Resume whenever you're ready, even after closing the app."),
            {{QStringLiteral("Resume (") + left + QStringLiteral(" left)"), [this] { resume(); }},
             {QStringLiteral("Undo"), [this, batch] { undo(batch); }}});
    } else {
        pending_.reset();
        activity_->finish(
            QStringLiteral("Done: tags updated in ") + plural(r.ok, QStringLiteral("file")),
            note + QStringLiteral("You can undo this."),
            {{QStringLiteral("Undo"), [this, batch] { undo(batch); }}}, r.bad.empty());
    }
    // Neither failed nor left means written: of ten changes with two failed and three left, five
    // update their rows and lose their typed values.
    QSet<QString> skipped;
    for (const tags::Failure& f : r.bad) skipped.insert(f.path);
    for (const tags::Change& c : r.left) skipped.insert(c.path);
    QHash<QString, tags::Pair> now;
    QSet<QString> written_paths;
    for (const tags::Change& c : changes) {
        if (skipped.contains(c.path)) continue;
        now.insert(c.path, {c.artist, c.title});
        written_paths.insert(c.path);
    }
    tag_table::Edits edits = model_->edits();
    edits.erase(written_paths);
    // Values held for files that were away go too; otherwise the next save would bring them back
    // as unsaved.
    away_edits_.erase(written_paths);
    // Moving spares a copy of a long list, but the model is without rows until fill() below, so
    // nothing in between may let the view read it.
    std::vector<tags::Row> rows = std::move(model_->rows());
    for (tags::Row& row : rows) {
        if (const auto it = now.constFind(row.path); it != now.constEnd()) {
            row.tag_artist = it->artist;
            row.tag_title = it->title;
        }
    }
    fill(std::move(rows), &edits);
    save_in_job();
    refresh_earlier();
}

void TagPage::resume() {
    if (!pending_ || pending_->changes.empty()) return;
    // A copy, because write() takes references and assigns pending_ while it still uses them.
    const Pending p = *pending_;
    write(p.changes, p.label.isEmpty() ? QStringLiteral("Tags") : p.label, p.batch);
}

void TagPage::forget_pending() {
    pending_.reset();
    // Saved as well, so the next start doesn't offer the write again.
    save_in_job();
    activity_->finish(QStringLiteral("Okay, the unfinished write was dropped"),
                      QStringLiteral("Nothing else changed."));
}

// ---- Undo --------------------------------------------------------------------------------------

void TagPage::undo(const QString& batch) {
    if (batch.isEmpty() || activity_->running()) return;
    std::vector<QString> paths;
    paths.reserve(model_->rows().size());
    for (const tags::Row& r : model_->rows()) paths.push_back(r.path);
    const QString db = services_.db_path();
    auto* job = worker::make(services_, [db, batch, paths](worker::Job& j) {
        auto out = std::make_shared<Undone>();
        // The undo comes first and the files are read afterwards, so `now` holds what they really
        // contain, including files that couldn't be restored.
        out->result = tags::undo(db::connect(db), batch);
        int i = 0;
        for (const QString& p : paths) {
            // A file that can't be read gets no entry, and undone() leaves its row as it is.
            if (const auto pair = tags::read(p)) out->now.insert(p, *pair);
            j.tick(++i, static_cast<int>(paths.size()));
        }
        return std::shared_ptr<const Undone>(std::move(out));
    });
    job_ = job;
    activity_->begin(QStringLiteral("Putting back the old tags"), 1, {},
                     QStringLiteral("Then the list is read again."));
    // Called after begin(), so the buttons are set with the run already counted.
    label();
    job->on_done<std::shared_ptr<const Undone>>(
        this, [this, batch](const std::shared_ptr<const Undone>& r) {
            if (r) undone(batch, *r);
        });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        activity_->finish(QStringLiteral("Undo stopped because of a problem"), message.left(300),
                          {}, false);
        label();
        refresh_earlier();
    });
    job->start();
}

void TagPage::undone(const QString& batch, const Undone& r) {
    const int kept = r.result.kept;
    activity_->finish(QStringLiteral("Put back the old tags in ") +
                          numbers::thousands(r.result.restored) + QStringLiteral(" files"),
                      kept == 0 ? QString()
                                : numbers::thousands(kept) +
                                      QStringLiteral(" couldn't be put back (open in another "
                                                     "program, or read-only?). Undo this write "
                                                     "again later to try them once more."),
                      {}, kept == 0);
    // An undone write must not be resumed, so its remainder is dropped; a pending write of another
    // batch stays.
    if (pending_ && pending_->batch == batch) pending_.reset();
    std::vector<tags::Row> rows = std::move(model_->rows());
    for (tags::Row& row : rows) {
        if (const auto it = r.now.constFind(row.path); it != r.now.constEnd()) {
            row.tag_artist = it->artist;
            row.tag_title = it->title;
        }
    }
    // Undo changes files, not what was typed, so the typed values go through fill() untouched.
    const tag_table::Edits edits = model_->edits();
    fill(std::move(rows), &edits);
    save_in_job();
    refresh_earlier();
}

void TagPage::refresh_earlier() {
    const QString db = services_.db_path();
    // Numbers the request so that a late answer is dropped: if request 2 starts before 1 has
    // answered, the answer to 1 no longer matches earlier_gen_.
    const std::uint64_t gen = ++earlier_gen_;
    auto* job = worker::make(services_, [db](worker::Job&) {
        return std::shared_ptr<const std::vector<tags::Batch>>(
            std::make_shared<std::vector<tags::Batch>>(tags::batches(db::connect(db))));
    });
    earlier_job_ = job;
    job->on_done<std::shared_ptr<const std::vector<tags::Batch>>>(
        this, [this, gen](const std::shared_ptr<const std::vector<tags::Batch>>& list) {
            if (gen != earlier_gen_) return;
            batches_ = list ? *list : std::vector<tags::Batch>{};
            earlier_->clear();
            for (const tags::Batch& b : batches_) {
                QAction* a = earlier_->addAction(check_time(b.at) + QStringLiteral("  \u00b7  ") +
                                                 plural(b.files, QStringLiteral("file")));
                // The action keeps its own copy of the id, since batches_ is replaced on the next
                // refresh.
                const QString id = b.batch;
                a->setData(id);
                connect(a, &QAction::triggered, this, [this, id] { undo(id); });
            }
            label();
        });
    // A failure is logged and the menu keeps its previous entries.
    connect(job, &worker::Job::failed, this, [](const QString& message) {
        std::cerr << "tag editor: earlier writes: " << message.toStdString() << std::endl;
    });
    job->start();
}

}  // namespace tag_page
