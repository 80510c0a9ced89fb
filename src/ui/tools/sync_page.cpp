/*
 * Copies the ticked library folders to another place in two steps: one job works out a plan, and a
 * second job carries out that same plan when the host presses Sync. `make_plan` checks and saves
 * the form and starts the first job, `planned` shows the result and holds it in `plan_`, and
 * `start` runs what is held. An edit to the folders, the destination or the removal box goes
 * through `dirty`, which drops the plan and raises `gen_`, so a check still running for the old
 * form can't arm the button. The functions above the page class turn plans, results and paths into
 * texts and verdicts without touching the page.
 */
#include "ui/tools/sync_page.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "core/base/config.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/base/stacktrace.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"

namespace sync_page {

namespace {

const QString kLooking = QStringLiteral("Looking at both sides\u2026  \u23f3  ");

// 1 gives "1 file"; other counts, 0 included, take the s, as in "0 files" or "1,234 files".
QString with_s(std::int64_t n, const QString& word) {
    return numbers::thousands(n) + QLatin1Char(' ') + word +
           (n == 1 ? QString() : QStringLiteral("s"));
}

config::Json json_list(const QStringList& texts) {
    config::Json list = config::Json::array();
    for (const QString& t : texts) list.push_back(t.toStdString());
    return list;
}

// A path for comparing: absolute, tidied, folded as the style compares, and without a trailing
// separator even at a root, so that a root followed by one separator prefixes all it holds.
QString bare(const QString& path, paths::Style style) {
    // For example "/music/" becomes "/music", and the root "/" becomes an empty string, which
    // `holds` then follows with a separator.
    QString p = paths::fold(paths::absolute(path, style), style);
    while (!p.isEmpty() && paths::is_separator(p.back(), style)) p.chop(1);
    return p;
}

// True for the same folder and for anything below it; both paths must come from `bare`. The added
// separator keeps "/music" from holding "/music2". An emptied root still works: "" plus "/" is a
// prefix of "/music".
bool holds(const QString& outer, const QString& inner, paths::Style style) {
    return inner == outer || inner.startsWith(outer + paths::separator(style));
}

// A running sync's real byte counts, reported with each step (the bar counts in larger units).
struct Bytes {
    std::int64_t done = 0;
    std::int64_t all = 1;
};

}  // namespace

// Answers the first complaint found, or an empty string when a plan can be made. `make_plan` calls
// it before saving the form or starting a job.
QString problem(const QStringList& roots, const QString& dest, paths::Style style) {
    if (roots.isEmpty()) return QStringLiteral("Tick at least one library folder to copy.");
    if (dest.trimmed().isEmpty()) return QStringLiteral("Pick where the copy should go.");
    const QString d = bare(dest, style);
    for (const QString& r : roots) {
        const QString lib = bare(r, style);
        const QString target = bare(library_sync::target_for(r, dest, style), style);
        // Three ways to overlap. With "/music" copied to "/music/backup", the copy would land
        // among the songs it is made from. The second test asks the same of the folder's own
        // target. The last one catches a target that holds the library, where the sync would
        // write, and take files off, around the originals.
        if (holds(lib, d, style) || holds(lib, target, style) || holds(target, lib, style))
            return QStringLiteral(
                "The copy can't go inside the library itself (or the other way round). Pick "
                "another drive or folder.");
    }
    // The copy's drive may ignore letter case: names that fold alike are one folder there.
    QHash<QString, QString> by_target;
    for (const QString& r : roots) {
        const QString target = library_sync::target_for(r, dest, style);
        // Folded the Windows way whatever `style` is, so the targets "/usb/Songs" and "/usb/songs"
        // get one key even where the library's own system tells them apart.
        const QString key = paths::fold(paths::normalize(target, style), paths::Style::Windows);
        if (const auto it = by_target.constFind(key); it != by_target.constEnd())
            return QStringLiteral(
                       "The library folders %1 and %2 would both be copied to %3. "
                       "Rename one of them or leave one out.")
                .arg(paths::tidy(*it, style), paths::tidy(r, style), paths::tidy(target, style));
        // Keeps the library folder and not its target, so that a later clash can name both folders
        // to the host.
        by_target.insert(key, r);
    }
    return {};
}

// Asks the file system, which can take long for a network folder, so `make_plan` calls it inside
// the job. An empty answer means the place can be used.
QString unreachable(const QString& dest) {
    if (QFileInfo(dest).isDir()) return {};
    QString stripped = dest;
    while (!stripped.isEmpty() && paths::is_separator(stripped.back())) stripped.chop(1);
    // The last folder of the path may be missing, but not the one above it: with "/usb" there,
    // "/usb/KJ" passes, while "/usb/a/b" without "a" is refused. Trailing separators were taken
    // off first so that the parent is the folder above and not the same folder again. A path made
    // only of separators has no parent and is refused too.
    const QString parent = stripped.isEmpty() ? QString() : paths::parent(stripped);
    if (parent.isEmpty() || parent == stripped || !QFileInfo(parent).isDir())
        return QStringLiteral(
            "Can't reach that place. Is the drive plugged in, or the gig laptop on and sharing?");
    return {};
}

QString tidy_dest(const QString& dest, paths::Style style) {
    QString d = paths::normalize(dest.trimmed(), style);
    // "E:" alone means the current folder of drive E, not its root.
    if (!d.isEmpty() && paths::drive(d, style) == d) d += paths::separator(style);
    return d;
}

// Divides rounding up, so that total / scale always fits an int. For 5,000,000,000 bytes,
// 7,147,483,646 / 2,147,483,647 gives 3, and the bar runs to 1,666,666,666. Rounding down would
// give 2 and a range of 2,500,000,000, which is too large.
std::int64_t bar_scale(std::int64_t total) {
    return total <= INT_MAX ? 1 : (total + INT_MAX - 1) / INT_MAX;
}

QString bar_label(std::int64_t done, std::int64_t total) {
    // Whole-number division rounds down, so 999 of 1,000 reads 99% and 100% appears only once
    // everything is done. The `max` keeps an empty total from dividing by zero.
    const std::int64_t pct = done * 100 / std::max<std::int64_t>(1, total);
    return pages::gb(done) + QStringLiteral(" of ") + pages::gb(total) +
           QStringLiteral("   \u00b7   ") + QString::number(pct) + QLatin1Char('%');
}

// Gives the text to show and whether Sync may be pressed. `ready` is false when there is nothing
// to do and when the drive is too full. The plan's own notes are added in every case.
PlanText plan_text(const library_sync::Plan& p) {
    const auto n_c = static_cast<std::int64_t>(p.copy.size());
    const auto n_u = static_cast<std::int64_t>(p.update.size());
    const auto n_r = static_cast<std::int64_t>(p.remove.size());
    const auto n_n = static_cast<std::int64_t>(p.rename.size());
    QString notes;
    for (const QString& note : p.notes) notes += QStringLiteral("  ") + note;
    // All four counts must be zero: a plan that only renames or removes files copies no bytes, but
    // is still work to do.
    if (n_c == 0 && n_u == 0 && n_r == 0 && n_n == 0)
        return {QStringLiteral("\u2713  The copy is already up to date. Nothing to do.") + notes,
                false};
    QStringList pieces;
    if (n_c != 0) pieces << QStringLiteral("copy ") + with_s(n_c, QStringLiteral("new song file"));
    if (n_u != 0)
        pieces << QStringLiteral("update ") + numbers::thousands(n_u) + QStringLiteral(" changed");
    if (n_r != 0)
        pieces << QStringLiteral("take ") + numbers::thousands(n_r) +
                      QStringLiteral(" off the copy");
    if (n_n != 0) pieces << QStringLiteral("fix the letter case of ") + numbers::thousands(n_n);
    QString text = QStringLiteral("Sync will ") + pieces.join(QStringLiteral(", ")) +
                   QStringLiteral("  (") + pages::gb(p.bytes) + QStringLiteral(" to copy).");
    // Free space is optional. When it isn't known the text says nothing about room, and the plan
    // counts as ready.
    if (p.free) {
        // Asks for 2% more than the bytes to copy: a plan of 100 GB needs 102 GB free, so a drive
        // with 101 GB is refused.
        if (static_cast<double>(*p.free) < static_cast<double>(p.bytes) * 1.02)
            return {text + notes + QStringLiteral("\n\u26a0  Not enough room: the drive has ") +
                        pages::gb(*p.free) +
                        QStringLiteral(" free. Free up space or use a bigger drive."),
                    false};
        text += QStringLiteral("  The drive has ") + pages::gb(*p.free) +
                QStringLiteral(" free \u2713");
    }
    return {text + notes, true};
}

ResultText result_text(const library_sync::Result& r, bool verify) {
    QStringList pieces;
    if (r.copied != 0)
        pieces << QStringLiteral("copied ") + with_s(r.copied, QStringLiteral("file"));
    if (r.updated != 0) pieces << QStringLiteral("updated ") + numbers::thousands(r.updated);
    if (r.removed != 0)
        pieces << QStringLiteral("took ") + numbers::thousands(r.removed) + QStringLiteral(" off");
    if (r.renamed != 0) pieces << QStringLiteral("renamed ") + numbers::thousands(r.renamed);
    ResultText out;
    // Depends on failures alone: a run the host stopped without any failed file still counts as
    // ok.
    out.ok = r.failed.empty();
    // Stopping is tested before failures, so a run with both opens with "Stopped."; the failed
    // files are still told in the detail below.
    if (r.stopped)
        out.head = QStringLiteral("Stopped. ");
    else if (!r.failed.empty())
        out.head = QStringLiteral("Sync finished with problems: ");
    else
        out.head = QStringLiteral("Done: ");
    if (!pieces.isEmpty())
        out.head += pieces.join(QStringLiteral(", "));
    else if (!r.failed.empty())
        out.head += QStringLiteral("nothing could be copied");
    else
        out.head += QStringLiteral("nothing needed changing");
    QStringList lines;
    if (!r.failed.empty()) {
        // Only the first failure is given as an example, beside the full count; the test above
        // makes sure that there is one.
        const auto& [path, reason] = r.failed.front();
        lines << numbers::thousands(static_cast<std::int64_t>(r.failed.size())) +
                     QStringLiteral(" couldn't be copied (e.g. ") + paths::name(path) +
                     QStringLiteral(": ") + reason +
                     QStringLiteral("). Run Sync again to retry them");
    } else if (!r.stopped) {
        // Said only when no file failed and the run went to its end, since otherwise not every
        // copy was made. "Byte by byte" is added only if this run was started with that option.
        lines << QStringLiteral("Every copy was checked") +
                     (verify ? QStringLiteral(" byte by byte") : QString()) +
                     QStringLiteral(" \u2713");
    }
    if (r.stopped)
        lines << QStringLiteral(
            "Everything copied so far is complete and safe; run Sync again to finish");
    out.detail = lines.join(QStringLiteral(". "));
    // At least one line has been added by now, whether the run failed, was stopped or went well. A
    // closing tick ends the text by itself; anything else gets the full stop that the join doesn't
    // put at the end.
    if (!out.detail.endsWith(QStringLiteral("\u2713"))) out.detail += QLatin1Char('.');
    return out;
}

// ---- The page --------------------------------------------------------------------------------

SyncPage::SyncPage(services::Services& services, app::Shell&, QWidget* parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("sync"));
    config::Json& settings = services_.settings().values();
    // Makes sure that "sync" is an object, so the options below can be read from it; a value of
    // another kind is replaced.
    if (!settings.contains("sync") || !settings["sync"].is_object())
        settings["sync"] = config::Json::object();
    const config::Json& sub = settings["sync"];

    auto* lay = new QVBoxLayout(this);
    heading::add(lay, QStringLiteral("Library sync"),
                 QStringLiteral(
                     "Keep a copy of your library on the gig laptop, a USB drive or a backup "
                     "drive. Only new "
                     "and changed songs are copied, and every copy is checked before it counts."));
    lay->addWidget(new QLabel(QStringLiteral("Copy from (your library folders)")));
    roots_ = new QListWidget;
    roots_->setObjectName(QStringLiteral("roots"));
    roots_->setMaximumHeight(130);
    roots_->setSpacing(2);  // the rows' tick boxes never touch
    const QStringList skip = config::get_text_list(settings, "sync.skip_roots");
    const QSet<QString> skipped(skip.begin(), skip.end());
    for (const QString& folder : config::get_text_list(settings, "library_folders")) {
        auto* item = new QListWidgetItem(paths::tidy(folder), roots_);
        // The row shows a tidied path but carries the folder as the settings spell it. `chosen`
        // returns this form and `save` compares it with the library's list, where a tidied
        // spelling might not match and the folder would be saved as left out.
        item->setData(Qt::UserRole, folder);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The settings list the folders to skip and not the ticked ones, so a folder that is new
        // to the library starts out ticked.
        item->setCheckState(skipped.contains(folder) ? Qt::Unchecked : Qt::Checked);
    }
    lay->addWidget(roots_);
    lay->addWidget(new QLabel(QStringLiteral(
        "Copy to (a USB drive, a backup drive, or the gig laptop's shared folder)")));
    auto* dest_row = new QHBoxLayout;
    dest_ = new QLineEdit(config::get_text(sub, "dest"));
    dest_->setObjectName(QStringLiteral("dest"));
    dest_->setPlaceholderText(
        QStringLiteral("e.g.  E:\\KJ Library   or   \\\\GIG-LAPTOP\\Karaoke"));
    auto* browse_btn = new QPushButton(QStringLiteral("Browse\u2026"));
    browse_btn->setObjectName(QStringLiteral("browse"));
    dest_row->addWidget(dest_, 1);
    dest_row->addWidget(browse_btn);
    lay->addLayout(dest_row);
    // A tick box's text never wraps: where the removed songs go is said under it, in a note
    // that wraps to the window's width.
    remove_ = new QCheckBox(
        QStringLiteral("Take songs off the copy when they're gone from your library"));
    remove_->setObjectName(QStringLiteral("remove"));
    remove_->setChecked(config::get_bool(sub, "remove_extras", true));
    lay->addWidget(remove_);
    auto* removed_note = new QLabel(QStringLiteral("They go to a \"") + library_sync::REMOVED +
                                    QStringLiteral("\" folder on the copy, not deleted."));
    removed_note->setObjectName(QStringLiteral("muted"));
    removed_note->setWordWrap(true);
    removed_note->setTextFormat(Qt::PlainText);
    removed_note->setContentsMargins(remove_->iconSize().width() + 10, 0, 0, 0);
    lay->addWidget(removed_note);
    verify_ = new QCheckBox(QStringLiteral(
        "Double-check every copied file byte by byte (slower, for important backups)"));
    verify_->setObjectName(QStringLiteral("verify"));
    verify_->setChecked(config::get_bool(sub, "verify", false));
    lay->addWidget(verify_);
    summary_ = new QLabel(QStringLiteral(
        "Press \u201cCheck what would change\u201d. Nothing is copied until you press Sync."));
    summary_->setObjectName(QStringLiteral("muted"));
    summary_->setWordWrap(true);
    // Shows paths and error messages, which as plain text can't be taken for markup.
    summary_->setTextFormat(Qt::PlainText);
    lay->addWidget(summary_);
    lay->addStretch();
    activity_ = new activity::Activity;
    lay->addWidget(activity_);
    check_ = new QPushButton(QStringLiteral("Check what would change"));
    check_->setObjectName(QStringLiteral("check"));
    go_ = new QPushButton(QStringLiteral("Sync now"));
    // Stays off until `planned` holds a plan that is ready to run.
    go_->setEnabled(false);
    lay->addLayout(pages::footer({check_}, go_));

    connect(browse_btn, &QPushButton::clicked, this, [this] { browse(); });
    connect(check_, &QPushButton::clicked, this, [this] { make_plan(); });
    connect(go_, &QPushButton::clicked, this, [this] { start(); });
    // These three are connected after the form has been filled, so filling it doesn't count as an
    // edit. The byte-by-byte box isn't among them: it plays no part in the plan, and `start` reads
    // it when Sync is pressed.
    connect(dest_, &QLineEdit::textChanged, this, [this] { dirty(); });
    connect(remove_, &QCheckBox::toggled, this, [this] { dirty(); });
    connect(roots_, &QListWidget::itemChanged, this, [this] { dirty(); });
}

SyncPage::~SyncPage() = default;

QStringList SyncPage::chosen() const {
    QStringList out;
    for (int i = 0; i < roots_->count(); ++i) {
        const QListWidgetItem* item = roots_->item(i);
        if (item->checkState() == Qt::Checked) out << item->data(Qt::UserRole).toString();
    }
    return out;
}

// Writes the form into the settings and then to disk. The last step can throw, which `make_plan`
// turns into a message.
void SyncPage::save() {
    config::Json& settings = services_.settings().values();
    // Checked again, because the settings are shared and may have changed since the page was
    // built, and the writes below need an object.
    if (!settings.contains("sync") || !settings["sync"].is_object())
        settings["sync"] = config::Json::object();
    const QStringList ticked = chosen();
    const QSet<QString> on(ticked.begin(), ticked.end());
    // Collects the unticked folders: with A, B and C in the library and B unticked, only B is
    // stored.
    QStringList skip;
    for (const QString& folder : config::get_text_list(settings, "library_folders"))
        if (!on.contains(folder)) skip << folder;
    config::Json& sub = settings["sync"];
    sub["dest"] = dest_->text().trimmed().toStdString();
    sub["remove_extras"] = remove_->isChecked();
    sub["verify"] = verify_->isChecked();
    sub["skip_roots"] = json_list(skip);
    services_.settings().save();
}

// Makes any plan, held or still being worked out, out of date. A check begun at gen_ 4 brings back
// 4; if the host has edited the form since, gen_ is 5 and `planned` shows the text but doesn't
// hold the plan. The button's label is put back because it may carry the old plan's size.
void SyncPage::dirty() {
    ++gen_;
    plan_ = nullptr;
    go_->setEnabled(false);
    go_->setText(QStringLiteral("Sync now"));
}

void SyncPage::browse() {
    const QString folder = dialogs::current().choose_folder(
        this, QStringLiteral("Where should the copy go?"), dest_->text());
    // An empty answer leaves the field alone. Otherwise a changed text sets off `dirty` through
    // the field's own signal, so no call is needed here.
    if (!folder.isEmpty()) dest_->setText(paths::tidy(folder));
}

void SyncPage::make_plan() {
    const QStringList roots = chosen();
    const QString dest = dest_->text().trimmed();
    // Comes before the save, so a form that can't work is never written to the settings.
    if (const QString bad = problem(roots, dest); !bad.isEmpty()) {
        summary_->setText(QStringLiteral("\u26a0  ") + bad);
        return;
    }
    try {
        save();
    } catch (const std::exception& e) {
        stacktrace::log_error(e);
        summary_->setText(QStringLiteral("\u26a0  Couldn't save your choices: ") +
                          QString::fromUtf8(e.what()).left(200));
        return;
    }
    // Off until `planned` or the failure handler turns it on again, so one check runs at a time.
    // It comes after the early returns above, which would otherwise leave the button off for good.
    check_->setEnabled(false);
    go_->setEnabled(false);
    summary_->setText(kLooking +
                      QStringLiteral("(a big library on a USB drive can take a minute)"));
    const bool remove = remove_->isChecked();
    // Taken together with the folders, the destination and the removal box it stands for, so that
    // any later edit shows up as a different number.
    const std::uint64_t gen = gen_;
    const QString target = tidy_dest(dest);
    auto* job = worker::make(services_, [roots, target, remove, gen](worker::Job& j) {
        auto out = std::make_shared<Planned>();
        out->gen = gen;
        out->roots = roots;
        out->dest = target;
        out->refusal = unreachable(target);
        // An unreachable place gets no plan. `plan` then stays as it was made, and `planned` shows
        // the refusal without looking at it.
        if (out->refusal.isEmpty())
            out->plan = library_sync::plan(roots, target, remove, j.ticker(), j.should_stop());
        // Becomes const once it is filled in, so the page and the later sync job can share one
        // plan without copying or changing it.
        return std::shared_ptr<const Planned>(std::move(out));
    });
    connect(job, &worker::Job::step, this, [this](int, int, const QString& current) {
        // The disabled button doubles as the sign that a check is running: a step that arrives
        // after the result must not write over the plan's text.
        if (!check_->isEnabled()) summary_->setText(kLooking + current);
    });
    job->on_done<std::shared_ptr<const Planned>>(
        this, [this](const std::shared_ptr<const Planned>& p) { planned(p); });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        summary_->setText(QStringLiteral("\u26a0  Couldn't check: ") + message.left(200));
        check_->setEnabled(true);
    });
    plan_job_ = job;
    job->start();
}

void SyncPage::planned(const std::shared_ptr<const Planned>& p) {
    check_->setEnabled(true);
    if (!p) return;
    if (!p->refusal.isEmpty()) {
        summary_->setText(QStringLiteral("\u26a0  ") + p->refusal);
        return;
    }
    const PlanText t = plan_text(p->plan);
    summary_->setText(t.text);
    // A plan for a form that has changed since is shown but never held.
    if (p->gen != gen_) return;
    plan_ = p;
    // A plan that isn't ready is held all the same, but the button stays off, as `make_plan` left
    // it.
    if (!t.ready) return;
    go_->setEnabled(!activity_->running());
    // A plan with nothing to copy, such as one that only renames, gets the plain label and not a
    // size of zero.
    go_->setText(p->plan.bytes != 0
                     ? QStringLiteral("Sync now (") + pages::gb(p->plan.bytes) + QLatin1Char(')')
                     : QStringLiteral("Sync now"));
}

void SyncPage::start() {
    // Checked here as well as through the button's state, since the code below needs a plan and
    // the panel shows one run at a time.
    if (!plan_ || activity_->running()) return;
    // A reference of its own: an edit during the sync makes `dirty` clear `plan_`, while the job
    // goes on with the plan it was started with.
    const std::shared_ptr<const Planned> p = plan_;
    const bool verify = verify_->isChecked();
    const QString dest = p->dest;
    go_->setEnabled(false);
    check_->setEnabled(false);
    // At least 1, because a plan that only removes or renames has 0 bytes and would give the bar
    // an empty range.
    const std::int64_t total = std::max<std::int64_t>(1, p->plan.bytes);
    // The panel's bar counts in a 32-bit range: past it, progress goes in larger units. Its
    // text comes from the real byte counts, which each step carries.
    const std::int64_t scale = bar_scale(total);
    // Set before the panel begins, since the bar's text is made from these counts; otherwise it
    // could still show those of the run before.
    bytes_ = {0, total};
    auto* job = worker::make(services_, [p, verify, scale](worker::Job& j) {
        const core::Progress progress = [&j, scale](std::int64_t done, std::int64_t all,
                                                    const QString& current) {
            all = std::max<std::int64_t>(1, all);
            j.report(Bytes{done, all});
            // Both numbers are divided by the same scale: at scale 3, 2,500,000,000 of
            // 5,000,000,000 bytes becomes 833,333,333 of 1,666,666,666. The `min` keeps the bar
            // from passing its end if more bytes are reported than expected.
            j.tick(static_cast<int>(std::min(done, all) / scale), static_cast<int>(all / scale),
                   current);
        };
        return library_sync::run(p->plan, verify, progress, j.should_stop());
    });
    job_ = job;
    // Counts the files to be copied or updated: with 3 new, 2 changed and 4 to take off, the panel
    // says 5 files.
    const auto n = static_cast<std::int64_t>(p->plan.copy.size() + p->plan.update.size());
    // Turns null when the job is deleted, so pressing Stop after that does nothing instead of
    // reaching a dead object.
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        QStringLiteral("Syncing ") + with_s(n, QStringLiteral("file")) + QStringLiteral(" to ") +
            paths::tidy(dest),
        total / scale,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Each file is copied, checked, then named. Safe to stop at any time."),
        [this](qint64, qint64) { return bar_label(bytes_.first, bytes_.second); });
    job->on_report<Bytes>(this, [this](const Bytes& b) { bytes_ = {b.done, b.all}; });
    connect(job, &worker::Job::step, this, [this](int done, int all, const QString& current) {
        activity_->step(done, all, current);
    });
    // The destination and the option are those this run began with; the form may have been edited
    // by the time it ends.
    job->on_done<library_sync::Result>(
        this, [this, dest, verify](const library_sync::Result& r) { done(r, dest, verify); });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        activity_->finish(QStringLiteral("Sync stopped because of a problem"), message.left(300),
                          {}, false);
        // Only the check comes back on. Sync stays off, so the next run starts from a new look at
        // a copy that this one may have partly changed.
        check_->setEnabled(true);
        go_->setText(QStringLiteral("Sync now"));  // no size of a plan that may be out of date
    });
    job->start();
}

void SyncPage::done(const library_sync::Result& r, const QString& dest, bool verify) {
    check_->setEnabled(true);
    // The plan described the copy as it was before the run, so it mustn't be run twice. Sync stays
    // off until another check brings a new one.
    plan_ = nullptr;
    go_->setText(QStringLiteral("Sync now"));  // the plan it sized is gone
    const ResultText t = result_text(r, verify);
    // The button keeps its own copy of the path, as it can be pressed long after this call has
    // returned.
    activity_->finish(t.head, t.detail,
                      {{QStringLiteral("Open the copy"), [dest] { activity::open_folder(dest); }}},
                      t.ok);
    summary_->setText(QStringLiteral("Press \u201cCheck what would change\u201d to look again."));
}

}  // namespace sync_page
