/*
 * Lets the user make a backup, stage a restore and write a problem report, with the outcome shown
 * in the activity panel. Making a backup and testing one for restore run as worker jobs, whose
 * typed result or failure comes back to lambdas on the UI thread; reading the manifest and writing
 * the report run directly there. The flags `making_` and `staging_` are set before a job starts
 * and cleared at both of its ends, so a second click meanwhile does nothing. A restore is only
 * staged here: the app then quits and finishes it when next opened.
 */
#include "ui/tools/backup_page.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "core/base/paths.h"
#include "core/library/backup.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"

namespace backup_page {

namespace {

// `auto_line` both picks files by this prefix and cuts it off, so names that begin otherwise are
// not counted as automatic backups.
const QString kAutoPrefix = QStringLiteral("Auto backup ");
const QString kCantRestore = QStringLiteral("That file can't be restored");

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The label has no parent yet: the layout it is added to hands it to the page, which then deletes
// it.
QLabel* muted(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("muted"));
    label->setWordWrap(true);
    return label;
}

}  // namespace

QString desktop() {
    const QString home = paths::native(QDir::homePath());
    const QString desk = paths::join(home, QStringLiteral("Desktop"));
    return QFileInfo(desk).isDir() ? desk : home;
}

QString auto_line(const QStringList& names) {
    QStringList autos;
    for (const QString& n : names)
        if (n.startsWith(kAutoPrefix) && n.endsWith(QLatin1String(".zip"))) autos << n;
    if (autos.isEmpty())
        return QStringLiteral(
            "Automatic weekly backups are on (the first one is made shortly after start-up).");
    // Sorted as text, not by file time, so the last name is the latest only while the part after
    // the prefix sorts by age, as year-first dates do.
    std::sort(autos.begin(), autos.end());
    const QString& last = autos.back();
    // Keeps what lies between the prefix and ".zip": of "Auto backup week 7.zip", 22 characters,
    // it takes 22 - 12 - 4 = 6 from position 12, giving "week 7".
    return QStringLiteral("\u2713 Automatic weekly backups are on. Latest: ") +
           last.mid(kAutoPrefix.size(), last.size() - kAutoPrefix.size() - 4) + QLatin1Char('.');
}

QString manifest_text(const config::Json& manifest, const char* key) {
    if (!manifest.is_object()) return QStringLiteral("?");
    const auto it = manifest.find(key);
    // The manifest comes out of a file the user picked, so the type is tested before `get`, which
    // throws on anything but a string; a number, say, shows as "?" instead.
    if (it == manifest.end() || !it->is_string()) return QStringLiteral("?");
    const QString text = backup::plain_line(QString::fromStdString(it->get<std::string>()));
    return text.isEmpty() ? QStringLiteral("?") : text;
}

QString restore_question(const config::Json& manifest) {
    return QStringLiteral("Restore the backup made ") + manifest_text(manifest, "made") +
           QStringLiteral(" on ") + manifest_text(manifest, "computer") +
           QStringLiteral(
               "?\n\nThe app will close; when you open it again, it finishes the restore. Your "
               "current data is kept beside it, just in case.");
}

BackupPage::BackupPage(services::Services& services, app::Shell&, QWidget* parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("backup"));
    auto* lay = new QVBoxLayout(this);
    heading::add(
        lay, QStringLiteral("Backup & restore"),
        QStringLiteral(
            "One small file with everything the app knows about your library: History (so "
            "you can still undo), settings, your shorthand, singer-history links and volume "
            "levelling. Keep one on a USB stick or in the cloud. Your songs aren't in it; "
            "use Library sync for those."));
    auto_ = muted(QString());
    auto_->setObjectName(QStringLiteral("muted"));
    lay->addWidget(auto_);

    auto* row = new QHBoxLayout;
    make_b_ = new QPushButton(QStringLiteral("Make a backup\u2026"));
    make_b_->setObjectName(QStringLiteral("primary"));
    auto* restore_b = new QPushButton(QStringLiteral("Restore from a backup\u2026"));
    restore_b->setObjectName(QStringLiteral("restore"));
    auto* auto_b = new QPushButton(QStringLiteral("Open the automatic backups"));
    auto_b->setObjectName(QStringLiteral("autos"));
    row->addWidget(make_b_);
    row->addWidget(restore_b);
    row->addWidget(auto_b);
    row->addStretch();
    lay->addLayout(row);
    lay->addSpacing(18);
    auto* title = new QLabel(QStringLiteral("Something not working?"));
    title->setObjectName(QStringLiteral("acttitle"));
    lay->addWidget(title);
    lay->addWidget(muted(QStringLiteral(
        "Make a problem report and attach it to an email to Velmora support. It holds the app's "
        "log and settings (not your songs, not your library list, not your contact details).")));
    auto* row2 = new QHBoxLayout;
    auto* report_b = new QPushButton(QStringLiteral("Make a problem report"));
    report_b->setObjectName(QStringLiteral("report"));
    row2->addWidget(report_b);
    row2->addStretch();
    lay->addLayout(row2);
    lay->addStretch();
    activity_ = new activity::Activity;
    lay->addWidget(activity_);

    connect(make_b_, &QPushButton::clicked, this, [this] { make(); });
    connect(restore_b, &QPushButton::clicked, this, [this] { restore(); });
    connect(auto_b, &QPushButton::clicked, this, [this] { open_auto(); });
    connect(report_b, &QPushButton::clicked, this, [this] { report(); });
    show_auto();
}

BackupPage::~BackupPage() = default;

void BackupPage::show_auto() {
    const QDir dir(backup::auto_dir());
    // A missing folder counts as an empty one, which gives the text about the first backup still
    // to come.
    auto_->setText(auto_line(dir.exists() ? dir.entryList(QDir::Files) : QStringList()));
}

void BackupPage::open_auto() {
    const QString dir = backup::auto_dir();
    // Before the first automatic backup the folder may not exist; mkpath makes it, and succeeds if
    // it is already there.
    QDir().mkpath(dir);
    activity::open_folder(dir);
}

void BackupPage::make() {
    // One backup at a time: two would race for the same working file.
    if (making_) return;
    const QString offered =
        QStringLiteral("Velmora Library backup ") +
        QLocale::c().toString(QDate::currentDate(), QStringLiteral("yyyy-MM-dd")) +
        QStringLiteral(".zip");
    const QString path = dialogs::current().save_file(this, QStringLiteral("Save the backup"),
                                                      paths::join(desktop(), offered),
                                                      QStringLiteral("Backup (*.zip)"));
    // An empty path leaves before `making_` is set; set any earlier, the flag would stay on with
    // no job to clear it.
    if (path.isEmpty()) return;
    making_ = true;
    // The work holds a copy of the path and not the page, which may be deleted while the job
    // thread runs. Both branches yield an int, which fixes the type `on_done<int>` must name. A
    // manifest without a "files" array counts as 0 items, and an exception from `backup::make`
    // arrives as `failed`.
    auto* job = worker::make(services_, [path](worker::Job&) {
        const config::Json manifest = backup::make(path);
        const auto files = manifest.find("files");
        return files != manifest.end() && files->is_array() ? static_cast<int>(files->size()) : 0;
    });
    activity_->begin(QStringLiteral("Making a backup"), 1, {}, QStringLiteral("A few seconds."));
    // With the page as context, Qt drops the call if the page is gone by then. Both receivers are
    // connected before `start()`, or an early end could be missed.
    job->on_done<int>(this, [this, path](int items) {
        making_ = false;
        const QString folder = paths::parent(paths::native(path));
        activity_->finish(
            QStringLiteral("Backup saved"),
            paths::tidy(path) + QStringLiteral(" \u2014 ") + QString::number(items) +
                QStringLiteral(" items. Keep a copy somewhere other than this computer."),
            {{QStringLiteral("Open folder"), [folder] { activity::open_folder(folder); }}}, true);
    });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        // Cleared here too, since `done` does not come after a failure; otherwise this page could
        // make no further backup.
        making_ = false;
        activity_->finish(QStringLiteral("Couldn't make the backup"), message.left(300), {}, false);
    });
    job_ = job;
    // From here the job registry owns the job and deletes it after its end, so the page must not.
    job->start();
}

void BackupPage::restore() {
    if (staging_) return;
    const QString path = dialogs::current().open_file(this, QStringLiteral("Pick a backup"),
                                                      desktop(), QStringLiteral("Backup (*.zip)"));
    if (path.isEmpty()) return;
    config::Json manifest;
    // Only the manifest is read at this point, because the question needs its date and computer;
    // an exception here ends the attempt before a job exists.
    try {
        manifest = backup::read_manifest(path);
    } catch (const std::exception& e) {
        activity_->finish(kCantRestore, error_text(e), {}, false);
        return;
    }
    // Without a yes nothing is staged, and `staging_` is still false, so the user can pick again.
    if (!dialogs::current().ask(this, QStringLiteral("Restore"), restore_question(manifest)))
        return;
    // Testing every member reads the whole backup, the library database with it: off the UI
    // thread.
    staging_ = true;
    // Errors are caught inside the work and returned as text, so a rejected backup comes through
    // `done` with its reason, and an empty string stands for success. Both returns are QString, as
    // the lambda must have one return type and `on_done<QString>` reads just that.
    auto* job = worker::make(services_, [path](worker::Job&) {
        try {
            backup::stage_restore(path);
        } catch (const std::exception& e) {
            return QString(error_text(e));
        }
        return QString();
    });
    activity_->begin(QStringLiteral("Checking the backup"), 1, {},
                     QStringLiteral("Every file in it is tested before anything is staged."));
    job->on_done<QString>(this, [this](const QString& why) {
        staging_ = false;
        if (!why.isEmpty()) {
            activity_->finish(kCantRestore, why, {}, false);
            return;
        }
        activity_->finish(QStringLiteral("The backup checked out"),
                          QStringLiteral("The app closes now; it finishes the restore when you "
                                         "open it again."));
        // The notice comes before `quit()` so that the user learns why the app closes and that
        // opening it again completes the restore.
        dialogs::current().inform(this, QStringLiteral("Restore"),
                                  QStringLiteral("Ready. The app will now close. Open it again to "
                                                 "finish."));
        dialogs::current().quit();
    });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        // A rejected backup normally comes through `done`; this end covers a fault the job itself
        // finds, such as a database transaction left open.
        staging_ = false;
        activity_->finish(kCantRestore, message, {}, false);
    });
    stage_job_ = job;
    job->start();
}

void BackupPage::report() {
    const QString target = paths::join(
        desktop(),
        QStringLiteral("Velmora Library problem report ") +
            QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HHmm")) +
            QStringLiteral(".zip"));
    try {
        // Runs on the UI thread without a job, so the page does not respond until it returns.
        backup::problem_report(target);
    } catch (const std::exception& e) {
        activity_->finish(QStringLiteral("Couldn't make the report"), error_text(e).left(300), {},
                          false);
        return;
    }
    const QString folder = paths::parent(target);
    activity_->finish(
        QStringLiteral("Problem report saved on your Desktop"),
        paths::name(target) +
            QStringLiteral(". Attach it to an email to Velmora support and say what "
                           "happened."),
        {{QStringLiteral("Open folder"), [folder] { activity::open_folder(folder); }}}, true);
}

}  // namespace backup_page
