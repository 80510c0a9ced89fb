/*
 * Runs the page's background work: the library search for old-format videos, the conversion batch
 * and the undo offered after it. start() copies all the batch needs into a Snapshot and gives it
 * to a job, which comes back through done() or failed(). Both clear job_ first, then put back the
 * files set aside in stash_ and recount. convert_now() uses the same path with a list of one file.
 */
#include "ui/tools/convert/convert_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>
#include <system_error>

#include "core/base/fsops.h"
#include "core/base/numbers.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "core/songs/convert.h"
#include "platform/listing.h"
#include "ui/look/style.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/convert/parts.h"
#include "ui/tools/player_link.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview.h"

namespace convert_page {

void ConvertPage::find_old() {
    if (find_job_) {
        // However often the search is asked for while one runs, the flag makes it just one more
        // search afterwards.
        find_again_ = true;
        return;
    }
    find_again_ = false;
    QStringList exts;
    for (const char* e : convert::OLD_VIDEO) exts << QString::fromLatin1(e);
    exts.removeDuplicates();
    std::sort(exts.begin(), exts.end());
    // Copied out here so that the job's function works on its own values and never reaches into
    // the page from another thread.
    const QString db_path = services_.db_path();
    auto* job = worker::make(services_, [db_path, exts](worker::Job&) {
        return QStringList(library_files::paths_with_ext(db::connect(db_path), exts, true));
    });
    job->on_done<QStringList>(this, [this](const QStringList& list) {
        // Cleared before find_old() can be called again below; otherwise that call would take the
        // finished search for a running one and only set the flag.
        find_job_ = nullptr;
        found(list);
        if (find_again_) find_old();
    });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        find_job_ = nullptr;
        std::cerr << "Convert media: couldn't look for old-format videos: " << message.toStdString()
                  << std::endl;
        if (find_again_) find_old();
    });
    find_job_ = job;
    job->start();
}

void ConvertPage::found(const QStringList& paths) {
    const int n = add_paths(paths);
    // Comes after add_paths(), whose count() has just rewritten the label. The addition lasts
    // until the next count().
    count_->setText(
        count_->text() +
        (n > 0 ? QStringLiteral("  \u00b7  found ") + with_s(n, QStringLiteral("old-format video"))
               : QStringLiteral("  \u00b7  no old-format videos in your library")));
}

std::optional<QString> ConvertPage::root(const QString& p) const {
    return root_of(p, config::get_text_list(services_.settings().values(), "library_folders"));
}

void ConvertPage::start() {
    const QStringList jobs = listed();
    if (jobs.isEmpty() || activity_->running() || job_) return;
    // Keeps the object behind the plain pointer alive until this method returns; it stays empty
    // when a test has set a player.
    std::unique_ptr<player_link::Player> own;
    player_link::Player* player = player_;
    if (player == nullptr) {
        own = player_link::of(shell_);
        player = own.get();
    }
    if (player != nullptr) {
        const QString open = player->media_path();
        // Windows may refuse to move a file that is open elsewhere, so the player lets go of a
        // listed file before the batch tries to retire it.
        if (!open.isEmpty() && jobs.contains(open)) player->stop();
    }
    auto snap = std::make_shared<Snapshot>();
    snap->jobs = jobs;
    snap->fmt = fmt_->currentData().toString();
    snap->quality = quality_->currentData().toString();
    snap->retire = retire_->isChecked();
    snap->settings = services_.settings().values();
    snap->db_path = services_.db_path();
    const QStringList folders =
        config::get_text_list(services_.settings().values(), "library_folders");
    // One entry for each job, in the same order, because work() finds a file's folder by its
    // index.
    for (const QString& p : jobs) snap->roots.push_back(root_of(p, folders));
    go_->setEnabled(false);

    // The job shares ownership of a read-only snapshot, so changes to the list, boxes or settings
    // during the run don't affect it.
    std::shared_ptr<const Snapshot> frozen = snap;
    auto* job = worker::make(services_, [frozen](worker::Job& j) {
        return work(
            *frozen, [&j](int n, int total, const QString& current) { j.tick(n, total, current); },
            j.should_stop());
    });
    QString ext;
    for (const convert::Format& f : convert::FORMATS) {
        // Drops the dot for the heading: ".mp4" becomes "MP4".
        if (snap->fmt == QLatin1String(f.key)) ext = QString::fromLatin1(f.ext).mid(1).toUpper();
    }
    // Turns null when the job is deleted, so a late press on stop does nothing.
    QPointer<worker::Job> stopper = job;
    const auto n = static_cast<std::int64_t>(jobs.size());
    activity_->begin(
        QStringLiteral("Converting ") + with_s(n, QStringLiteral("file")) + QStringLiteral(" to ") +
            ext,
        n * 1000,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Each new file is saved beside the old one. Big videos take a minute or two "
                       "each."),
        [](qint64 at, qint64 total) { return bar_label(at, total); });
    // All the connections are made before job->start(), so no step or result can be missed.
    connect(job, &worker::Job::step, this, [this](int at, int total, const QString& current) {
        activity_->step(at, total, current);
    });
    job->on_done<Result>(this, [this](const Result& r) { done(r); });
    connect(job, &worker::Job::failed, this, [this](const QString& m) { failed(m); });
    job_ = job;
    job->start();
}

void ConvertPage::done(const Result& r) {
    job_ = nullptr;
    services_.library().data_changed();
    const Told t = told(r);
    std::vector<activity::Action> actions;
    if (!r.made.isEmpty()) {
        // Copied, as are the other values the buttons capture: they can be pressed long after r is
        // gone.
        const QString first = r.made.front();
        actions.emplace_back(
            r.made.size() == 1 ? QStringLiteral("Play it") : QStringLiteral("Play the first one"),
            [first] { preview::play(first); });
        actions.emplace_back(QStringLiteral("Open folder"),
                             [first] { activity::open_folder(QFileInfo(first).absolutePath()); });
    }
    // Undo is offered only when something was really moved; a batch in which every old file stayed
    // has nothing to put back.
    if (r.moved > 0 && !r.batch.isEmpty()) {
        const QString batch = r.batch;
        actions.emplace_back(QStringLiteral("Undo (put the old files back)"), [this, batch] {
            // One undo at a time, and none while a new batch is converting.
            if (undo_job_ || job_) return;
            undo_job_ = pages::undo_in_background(services_, *activity_, batch,
                                                  QStringLiteral("the old files"));
        });
    }
    activity_->finish(t.head, t.detail, std::move(actions), t.ok);
    // Only converted files leave the list. After a run of A, B, C in which B failed, B stays and
    // can be tried again; so do files a stop kept from being reached.
    if (r.done > 0) {
        const QSet<QString> gone(r.converted.begin(), r.converted.end());
        // Backwards, since removing a row moves the later ones up and a forward loop would skip
        // one.
        for (int i = files_->count() - 1; i >= 0; --i) {
            if (gone.contains(files_->item(i)->data(Qt::UserRole).toString()))
                delete files_->takeItem(i);
        }
    }
    put_back_stash();
    // Needed even though add_paths() recounts, because put_back_stash() returns early when nothing
    // was set aside.
    count();
}

void ConvertPage::failed(const QString& message) {
    job_ = nullptr;
    // No Result comes with a failure, so the rows stay as they are. The message is cut to 300
    // characters to fit the panel.
    activity_->finish(QStringLiteral("Couldn't convert"), message.left(300), {}, false);
    put_back_stash();
    count();
}

void ConvertPage::put_back_stash() {
    if (!stash_) return;
    const QStringList back = *stash_;
    // Emptied before add_paths(), which saves the session: otherwise the same files would be
    // stored both as listed and as set aside.
    stash_.reset();
    add_paths(back);
}

void ConvertPage::show_tool() {
    // Only the tool's own page has a window to show.
    const tools_page::ToolWindow* w = shell_.tools().made(QStringLiteral("convert"));
    if (w != nullptr && w->widget() == this) shell_.open_tool(QStringLiteral("convert"));
}

void ConvertPage::convert_now(const QString& path) {
    if (activity_->running() || job_) {
        // A batch runs: the file waits its turn after the others.
        add_paths({path});
        show_tool();
        return;
    }
    // The asked file is kept out of the stash, or it would return to the list after being
    // converted. With A, B, C listed and B asked for, A and C are set aside and B runs alone; once
    // it is done the list is A, C.
    const QString own = paths::fold(paths::absolute(path));
    QStringList others;
    for (const QString& p : listed()) {
        if (paths::fold(p) != own) others << p;
    }
    // An empty result must not replace files that are already set aside.
    if (!others.isEmpty()) stash_ = others;
    files_->clear();
    add_paths({path});
    fmt_->setCurrentIndex(0);
    show_tool();
    // Comes last because start() reads the list and the format box as they are now.
    start();
}

}  // namespace convert_page
