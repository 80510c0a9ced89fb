/*
 * Runs the Convert media page: it gathers files, converts them in a background job and reports the
 * outcome with actions such as undo. The list widget's items hold the paths; they enter through
 * add_paths(), and edits end in count(), which saves the session and sets the Convert button.
 * start() copies list, choices and settings into a Snapshot for work(), whose progress returns as
 * job steps and whose Result goes to done(). job_ marks a run in progress and stash_ holds what a
 * quick convert set aside; done() and failed() clear both before their last count().
 */
#include "ui/tools/convert_page.h"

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
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "core/songs/convert.h"
#include "platform/listing.h"
#include "ui/look/style.h"
#include "ui/pages/dialogs.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/player_link.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/preview.h"

namespace convert_page {

namespace {

const QString kGetting = QStringLiteral("Getting the converter (one time, about 40 MB)\u2026");
const QString kNoConverter =
    QStringLiteral("Couldn't download the converter. Check the internet connection and try again.");

// Adds a plain "s" for any count but 1, so the word must form its plural that way: 1 gives "1
// file", 0 gives "0 files".
QString with_s(std::int64_t n, const QString& word) {
    return numbers::thousands(n) + QLatin1Char(' ') + word +
           (n == 1 ? QString() : QStringLiteral("s"));
}

// After the last backslash or slash.
QString file_name(const QString& path) {
    // With no separator both searches give -1, so mid(0) returns the whole text. Taking the later
    // of the two handles mixed paths: C:\a/b.avi gives b.avi.
    return path.mid(
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/'))) + 1);
}

// The ending of a file name with its dot, lower case; "" when none (leading dots start none).
QString ending(const QString& path) {
    const QString name = file_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    // An ending counts once something other than a dot stands before the last dot: "Clip.AVI"
    // gives ".avi", while ".avi" and "..avi" give "".
    for (qsizetype i = 0; i < dot; ++i) {
        if (name[i] != QLatin1Char('.')) return name.mid(dot).toLower();
    }
    return {};
}

bool is_video(const QString& ext) {
    return config::VIDEO_EXTS.contains(ext) ||
           std::any_of(convert::OLD_VIDEO.begin(), convert::OLD_VIDEO.end(),
                       [&](const char* e) { return ext == QLatin1String(e); });
}

// JSON truth as the list file means it: false, null, 0, "", [] and {} are false.
bool truthy(const config::Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

// Keeps "no such list" apart from "an empty list", which lets a missing stash read as none.
// contains() is tested first so that [] is not asked for a key that isn't there.
std::optional<QStringList> text_list(const config::Json& obj, const char* key) {
    if (!obj.contains(key) || !obj[key].is_array()) return std::nullopt;
    QStringList out;
    for (const config::Json& e : obj[key]) {
        if (e.is_string()) out << QString::fromStdString(e.get<std::string>());
    }
    return out;
}

}  // namespace

QString SESSION() {
    return QDir(config::DATA_DIR()).filePath(QStringLiteral("convert_session.json"));
}

const QStringList& ACCEPTED() {
    static const QStringList exts = [] {
        QStringList out = config::VIDEO_EXTS;
        // An ending present in more than one source appears twice here, which does no harm to the
        // contains() test in add_paths(). Code that shows these endings or builds a query from
        // them should drop duplicates first, as pick() and find_old() do.
        for (const char* e : convert::OLD_VIDEO) out << QString::fromLatin1(e);
        out << config::AUDIO_EXTS;
        return out;
    }();
    return exts;
}

QByteArray session_text(const Session& s) {
    const auto list = [](const QStringList& texts) {
        config::Json a = config::Json::array();
        for (const QString& t : texts) a.push_back(t.toStdString());
        return a;
    };
    config::Json j = config::Json::object();
    j["files"] = list(s.files);
    // Both arms have to be Json for the conditional to compile, and the null keeps the key in the
    // file even when no choice is set.
    j["fmt"] = s.fmt ? config::Json(s.fmt->toStdString()) : config::Json(nullptr);
    j["quality"] = s.quality ? config::Json(s.quality->toStdString()) : config::Json(nullptr);
    j["retire"] = s.retire;
    j["stash"] = s.stash ? list(*s.stash) : config::Json(nullptr);
    return config::json_line(j);
}

std::optional<Session> parse_session(const QByteArray& bytes) {
    config::Json j;
    try {
        j = config::parse_json(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // An array or a bare number is valid JSON too, so this test must come before the lookups by
    // key.
    if (!j.is_object()) return std::nullopt;
    Session s;
    s.files = text_list(j, "files").value_or(QStringList());
    if (j.contains("fmt") && j["fmt"].is_string())
        s.fmt = QString::fromStdString(j["fmt"].get<std::string>());
    if (j.contains("quality") && j["quality"].is_string())
        s.quality = QString::fromStdString(j["quality"].get<std::string>());
    // A file without the key leaves the old files going to Quarantine, the same default the
    // checkbox starts with; a stored null, 0 or "" means off.
    s.retire = !j.contains("retire") || truthy(j["retire"]);
    s.stash = text_list(j, "stash");
    return s;
}

// Finds the first library folder that holds the path, or none. The path is only normalized, not
// made absolute, so callers pass it absolute already, as add_paths() stores it. The folder is
// returned as the settings spell it, not in its folded form.
std::optional<QString> root_of(const QString& p, const QStringList& folders, paths::Style style) {
    const QChar sep = paths::separator(style);
    const QString where = paths::fold(paths::normalize(p, style), style);
    for (const QString& r : folders) {
        // The separator put on the end stops a folder from matching a neighbour whose name merely
        // begins the same way: with D:\Music the key ends in a backslash, so a file in D:\Music2
        // is not taken as inside.
        QString key = paths::fold(paths::absolute(r, style), style);
        // A whole drive keeps its separator and so gets a second one: it holds nothing.
        key += sep;
        if (where.startsWith(key)) return r;
    }
    return std::nullopt;
}

QString bar_label(qint64 n, qint64 t) {
    // Progress counts 1000 steps a file. With n = 2500 and t = 4000 this gives 4 files, min(2 + 1,
    // 4) = 3 and 250000 / 4000 = 62, so "File 3 of 4" and "62% overall". At n = 4000 the min()
    // keeps it from saying "File 5 of 4", and the max() below guards the division when t is 0.
    const qint64 files = t / 1000;
    return QStringLiteral("File ") + QString::number(std::min(n / 1000 + 1, files)) +
           QStringLiteral(" of ") + QString::number(files) + QStringLiteral("   \u00b7   ") +
           QString::number(n * 100 / std::max<qint64>(t, 1)) + QStringLiteral("% overall");
}

// Words the result as a head and a detail line. A stop outranks the count of converted files when
// the head is chosen, and the detail gathers failures, old files left in place and where things
// are now. For failures and kept files it names the first one as an example, which is why those
// branches test for an empty list before calling front().
Told told(const Result& r) {
    Told out;
    if (r.stopped) {
        out.head = QStringLiteral("Stopped. Converted ") + numbers::thousands(r.done) +
                   QStringLiteral(" of ") + numbers::thousands(r.total);
    } else if (r.done > 0) {
        out.head = QStringLiteral("Done: converted ") + with_s(r.done, QStringLiteral("file"));
    } else {
        out.head = QStringLiteral("Nothing was converted");
    }
    QStringList parts;
    if (!r.failed.empty()) {
        parts << numbers::thousands(static_cast<std::int64_t>(r.failed.size())) +
                     QStringLiteral(" couldn't be converted (e.g. ") + r.failed.front().first +
                     QStringLiteral(": ") + r.failed.front().second + QLatin1Char(')');
    }
    if (!r.kept.empty()) {
        const auto n = static_cast<std::int64_t>(r.kept.size());
        parts << with_s(n, QStringLiteral("old file")) +
                     (n == 1 ? QStringLiteral(" stays") : QStringLiteral(" stay")) +
                     QStringLiteral(" where it was (e.g. ") + r.kept.front().name +
                     QStringLiteral(": ") + r.kept.front().why + QLatin1Char(')');
        if (n != 1)
            parts.back().replace(QStringLiteral(" where it was"),
                                 QStringLiteral(" where they were"));
    }
    if (r.done > 0) {
        parts << (r.moved > 0
                      ? QStringLiteral("The old files are in Quarantine, so you can undo this from "
                                       "History")
                      : QStringLiteral("The new files are beside the old ones"));
    }
    out.detail = parts.join(QStringLiteral(". "));
    if (!parts.isEmpty()) out.detail += QLatin1Char('.');
    // Old files that stayed in place and a stopped run don't count against ok; a file that failed
    // to convert does.
    out.ok = r.failed.empty();
    return out;
}

// Converts the snapshot's files in order and returns what became of them. It runs inside the
// worker job, so it uses its arguments alone and no widgets. One file's failure is noted and the
// loop goes on, but a missing converter or a quarantine::Error leaves by exception, and then no
// Result is returned.
Result work(const Snapshot& s, const std::function<void(int, int, const QString&)>& tick,
            const core::ShouldStop& should_stop) {
    // Settled before the journal batch is opened, so a failed download leaves no batch behind. The
    // tick shows the message before install() starts its work.
    std::optional<QString> ff = convert::ffmpeg_path();
    if (!ff) {
        tick(0, 1, kGetting);
        ff = convert::install();
        if (!ff) throw core::Error(0, kNoConverter);
    }
    db::Connection& con = db::connect(s.db_path);
    Result r;
    r.total = static_cast<int>(s.jobs.size());
    // Without retire the batch stays empty, and that emptiness is what later switches off moving
    // the old files and the Undo action.
    if (s.retire) {
        r.batch = journal::start_batch(con, QStringLiteral("quarantine"),
                                       QStringLiteral("Old files replaced by converted copies"));
    }
    // Made after r.batch has its value, and destroyed on any way out of this function, including
    // the rethrow in the loop.
    journal::BatchGuard guard(r.batch);
    const int steps = r.total * 1000;
    for (int i = 0; i < r.total; ++i) {
        if (core::stop_asked(should_stop)) break;
        const QString& src = s.jobs[i];
        const QString name = file_name(src);
        const QString dst = convert::out_path(src, s.fmt);
        // roots runs parallel to jobs: entry i is the library folder of job i, or none when the
        // file lies outside them.
        const std::optional<QString>& root = s.roots[static_cast<std::size_t>(i)];
        const bool in_library = root && !root->isEmpty();
        std::optional<convert::Retire> retire;
        // Old files outside the library folders are left where they are, even with the box ticked,
        // because the retire step needs a root.
        if (in_library && !r.batch.isEmpty()) retire = convert::Retire{r.batch, s.settings, *root};
        convert::Made made;
        try {
            made = convert::convert(
                con, *ff, src, dst, s.fmt, s.quality,
                [&](double f) {
                    // Scaling by 999 instead of 1000 keeps a file inside its own block of steps.
                    // For i = 2, f = 0.5 gives 2000 + 499 = 2499 and f = 1 gives 2999, which
                    // bar_label() still counts as file 3; 3000 would already read as file 4. The
                    // closing tick after the conversion supplies the last step.
                    tick(i * 1000 + static_cast<int>(f * 999), steps,
                         name + QStringLiteral("  \u00b7  ") +
                             QString::number(static_cast<int>(f * 100)) + QLatin1Char('%'));
                },
                should_stop, retire);
        } catch (const convert::Stopped&) {
            // A stop in the middle of a file counts it neither as failed nor as converted, so
            // done() leaves it in the list for another run.
            break;
        } catch (const quarantine::Error&) {
            throw;  // no Quarantine folder for the library folder: the run ends
        } catch (const std::exception& e) {
            r.failed.emplace_back(name, QString::fromUtf8(e.what()));
            continue;
        }
        r.made << made.path;
        // Kept exactly as it stood in the job list, because done() finds the rows to remove by
        // comparing these strings.
        r.converted << src;
        ++r.done;
        if (in_library) {
            try {
                // Indexes the new file at once instead of waiting for a scan. A std::system_error
                // is let go, since the conversion itself worked; any other exception ends the run.
                scanner::add_file(con, made.path, *root);
            } catch (const std::system_error&) {
                // The new file can't be read back now: the next scan indexes it.
            }
        }
        // The old file counts as kept only if moving it was asked for. A file outside the library,
        // or a run without retire, adds to neither moved nor kept.
        if (made.aside) {
            ++r.moved;
        } else if (retire) {
            r.kept.push_back({name, made.kept});
        }
        tick((i + 1) * 1000, steps, name + QStringLiteral("  \u00b7  done \u2713"));
    }
    r.stopped = core::stop_asked(should_stop);
    return r;
}

// ---- DropFiles -------------------------------------------------------------------------------

DropFiles::DropFiles(ConvertPage* page) : QListWidget(nullptr), page_(page) {
    setAcceptDrops(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DropOnly);
}

void DropFiles::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// The item view's own handler judges a drag by the types its model takes, so file links have to be
// accepted here as well as on entering, or the drop would be refused.
void DropFiles::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void DropFiles::dropEvent(QDropEvent* event) {
    QStringList local;
    for (const QUrl& u : event->mimeData()->urls()) {
        // Web links also arrive as URLs; they have no local path and are left out. Folders and
        // unsuitable files pass this test and are sorted out by add_paths().
        if (u.isLocalFile()) local << u.toLocalFile();
    }
    page_->add_paths(local);
    event->acceptProposedAction();
}

void DropFiles::paintEvent(QPaintEvent* event) {
    // The list paints first so that the hint lands on top of its ground. The hint is drawn on the
    // viewport, which is the surface a scrolling view shows, and only while there are no rows.
    QListWidget::paintEvent(event);
    if (count() > 0) return;
    QPainter p(viewport());
    // The theme's grey, darkened or lightened where the list's own ground needs it; a skin's
    // list lets its picture show through, so its page and sidebar colours count too.
    std::vector<QString> ground{style::col(QStringLiteral("#101116"))};
    if (const style::Theme* skin = style::SKIN())
        ground.insert(ground.end(), {skin->bg, skin->side});
    p.setPen(QColor(style::readable(style::col(QStringLiteral("#9a9ba6")), ground, 6.0)));
    p.drawText(viewport()->rect(), Qt::AlignCenter,
               QStringLiteral("Drag videos here (from the Player's search, or from Windows),\nor "
                              "press \u201cFind old-format videos\u201d."));
}

// ---- ConvertPage -----------------------------------------------------------------------------

ConvertPage::ConvertPage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell) {
    auto* lay = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Convert media"));
    title->setObjectName(QStringLiteral("h1"));
    auto* intro = new QLabel(QStringLiteral(
        "Old videos (AVI, DivX, WMV, MPG\u2026) often show a black screen in newer programs. "
        "Converting them to MP4 makes them play everywhere. The new file is saved beside the old "
        "one."));
    intro->setObjectName(QStringLiteral("muted"));
    intro->setWordWrap(true);
    lay->addWidget(title);
    lay->addWidget(intro);

    files_ = new DropFiles(this);
    connect(files_, &QListWidget::itemDoubleClicked, this,
            [](QListWidgetItem* item) { preview::play(item->data(Qt::UserRole).toString()); });
    lay->addWidget(files_, 1);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Add files\u2026"));
    auto* old = new QPushButton(QStringLiteral("Find old-format videos"));
    old->setToolTip(
        QStringLiteral("Adds every AVI, WMV, MPG, FLV, MOV, MKV... video in your library"));
    auto* remove = new QPushButton(QStringLiteral("Remove"));
    auto* clear = new QPushButton(QStringLiteral("Clear"));
    connect(add, &QPushButton::clicked, this, [this] { pick(); });
    connect(old, &QPushButton::clicked, this, [this] { find_old(); });
    connect(remove, &QPushButton::clicked, this, [this] { remove_selected(); });
    connect(clear, &QPushButton::clicked, this, [this] { clear_list(); });
    for (QPushButton* b : {add, old, remove, clear}) buttons->addWidget(b);
    buttons->addStretch();
    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("muted"));
    count_->setTextFormat(Qt::PlainText);
    buttons->addWidget(count_);
    lay->addLayout(buttons);

    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel(QStringLiteral("Convert to")));
    fmt_ = new QComboBox;
    // The label is for display and the key goes into the item's data. Session, snapshot and
    // restore() work with the key, so a label can be reworded without losing a saved choice.
    for (const convert::Format& f : convert::FORMATS)
        fmt_->addItem(QString::fromUtf8(f.label), QString::fromLatin1(f.key));
    options->addWidget(fmt_);
    options->addSpacing(16);
    options->addWidget(new QLabel(QStringLiteral("Quality")));
    quality_ = new QComboBox;
    for (const convert::Quality& q : convert::QUALITY)
        quality_->addItem(QString::fromUtf8(q.label), QString::fromLatin1(q.key));
    options->addWidget(quality_);
    options->addStretch();
    lay->addLayout(options);
    // Beside the choices its long text would push the window past a laptop's screen.
    retire_ = new QCheckBox(
        QStringLiteral("Move the old file to Quarantine when done (undo from History)"));
    retire_->setChecked(true);
    lay->addWidget(retire_);

    activity_ = new activity::Activity;
    lay->addWidget(activity_);

    go_ = new QPushButton(QStringLiteral("Convert"));
    go_->setObjectName(QStringLiteral("primary"));
    connect(go_, &QPushButton::clicked, this, [this] { start(); });
    lay->addLayout(pages::footer({}, go_));

    stash_.reset();
    // count() and restore() both lead to save(), and at this point the list is still empty.
    // Without the flag the first count() would write that empty list over the session file before
    // restore() had read it. The choice boxes are connected after this block so that setting them
    // from the file doesn't save either.
    restoring_ = true;
    count();
    restore();
    restoring_ = false;
    connect(fmt_, &QComboBox::currentIndexChanged, this, [this] { save(); });
    connect(quality_, &QComboBox::currentIndexChanged, this, [this] { save(); });
    connect(retire_, &QCheckBox::toggled, this, [this] { save(); });
}

ConvertPage::~ConvertPage() = default;

// Paths come from the items' data, since the visible text carries an icon and only the file name.
// The order is that of the rows, which is also the order of conversion.
QStringList ConvertPage::listed() const {
    QStringList out;
    out.reserve(files_->count());
    for (int i = 0; i < files_->count(); ++i) out << files_->item(i)->data(Qt::UserRole).toString();
    return out;
}

// Adds the files that exist, have an accepted ending and aren't listed yet, and returns how many
// that was. It calls count() even when nothing was added, which list_videos(), restore() and
// put_back_stash() rely on for the save and the button.
int ConvertPage::add_paths(const QStringList& offered) {
    QSet<QString> have;
    for (int i = 0; i < files_->count(); ++i)
        have.insert(paths::fold(files_->item(i)->data(Qt::UserRole).toString()));
    int added = 0;
    for (const QString& raw : offered) {
        if (raw.isEmpty()) continue;
        // One spelling for the list, the index, the journal and the player's stop rule.
        const QString p = paths::absolute(raw);
        const QString key = paths::fold(p);
        if (have.contains(key)) continue;
        if (!platform::is_regular_file(p)) continue;
        const QString ext = ending(p);
        if (ext.isEmpty() || !ACCEPTED().contains(ext)) continue;
        // Passing files_ as the parent appends the item to the list and hands over its ownership.
        auto* item = new QListWidgetItem(
            (is_video(ext) ? QStringLiteral("\U0001F3AC  ") : QStringLiteral("\u266A  ")) +
                file_name(p),
            files_);
        item->setData(Qt::UserRole, p);
        item->setToolTip(preview::nice(p) + QStringLiteral("\nDouble-click to play"));
        // Added here too, so that a path offered twice in one call is listed once.
        have.insert(key);
        ++added;
    }
    count();
    return added;
}

void ConvertPage::list_videos(const QStringList& videos) {
    // Clearing changes neither the label nor the session file; the count() at the end of
    // add_paths() does both, even for an empty list of videos.
    files_->clear();
    add_paths(videos);
}

void ConvertPage::count() {
    save();
    const int n = files_->count();
    count_->setText(n == 0 ? QString() : with_s(n, QStringLiteral("file")));
    go_->setText(n == 0 ? QStringLiteral("Convert")
                        : QStringLiteral("Convert ") + with_s(n, QStringLiteral("file")));
    // The button needs files and no run in progress. done() and failed() therefore reset job_ and
    // finish the activity before they come here; in the other order the button would stay grey.
    go_->setEnabled(n > 0 && !activity_->running() && !job_);
}

void ConvertPage::save() {
    if (restoring_) return;
    Session s;
    s.files = listed();
    if (fmt_->currentIndex() >= 0) s.fmt = fmt_->currentData().toString();
    if (quality_->currentIndex() >= 0) s.quality = quality_->currentData().toString();
    s.retire = retire_->isChecked();
    // The set-aside files are saved with the list, so closing the program during a quick convert
    // doesn't lose them.
    s.stash = stash_;
    try {
        fsops::write_atomic(SESSION(), session_text(s));
    } catch (const std::exception&) {
        // The list file keeps its last content whole; the next change tries again.
    }
}

void ConvertPage::restore() {
    QFile f(SESSION());
    if (!f.open(QIODevice::ReadOnly)) return;
    const std::optional<Session> s = parse_session(f.readAll());
    if (!s) return;
    for (const auto& [box, key] : {std::pair{fmt_, s->fmt}, std::pair{quality_, s->quality}}) {
        if (!key) continue;
        const int at = box->findData(*key);
        // A key that no longer matches an entry gives -1, and the box then stays on its default.
        if (at >= 0) box->setCurrentIndex(at);
    }
    retire_->setChecked(s->retire);
    // Files left in the stash by a quick convert that never finished join the normal list here,
    // and stash_ itself stays empty. Files that have gone from the disk meanwhile are skipped by
    // add_paths() and not counted.
    const int n = add_paths(s->files + s->stash.value_or(QStringList()));
    if (n > 0) {
        activity_->finish(
            QStringLiteral("Picked up your list: ") + with_s(n, QStringLiteral("file")) +
                QStringLiteral(" still to convert"),
            QStringLiteral("Press Convert to carry on. Files already converted aren't done again."),
            {{QStringLiteral("Convert now"), [this] { start(); }}});
    }
}

void ConvertPage::remove_selected() {
    const QList<QListWidgetItem*> picked = files_->selectedItems();
    if (picked.isEmpty()) return;
    // takeItem() removes the row but leaves the item to the caller, so it has to be deleted. The
    // selection was copied beforehand, so the loop isn't disturbed as rows go.
    for (QListWidgetItem* item : picked) delete files_->takeItem(files_->row(item));
    count();
}

void ConvertPage::clear_list() {
    files_->clear();
    count();
}

void ConvertPage::pick() {
    QStringList patterns;
    for (const QString& e : config::VIDEO_EXTS) patterns << QLatin1Char('*') + e;
    for (const char* e : convert::OLD_VIDEO) patterns << QLatin1Char('*') + QLatin1String(e);
    // An ending can be in both sources; a repeated pattern would show twice in the dialog. "All
    // files" lets through anything, sounds included, and add_paths() then checks the ending.
    patterns.removeDuplicates();
    std::sort(patterns.begin(), patterns.end());
    const QStringList picked =
        pages::dialogs().open_files(this, QStringLiteral("Pick videos to convert"), QString(),
                                    QStringLiteral("Videos (") + patterns.join(QLatin1Char(' ')) +
                                        QStringLiteral(");;All files (*)"));
    add_paths(picked);
}

void ConvertPage::find_old() {
    // One search runs at a time. Presses during a search leave a single mark, so however many
    // there were, one more search follows when the current one ends.
    if (find_job_) {
        find_again_ = true;
        return;
    }
    find_again_ = false;
    QStringList exts;
    for (const char* e : convert::OLD_VIDEO) exts << QString::fromLatin1(e);
    exts.removeDuplicates();
    std::sort(exts.begin(), exts.end());
    const QString db_path = services_.db_path();
    // The job captures copies of the database path and the endings, not the page, and opens its
    // connection inside the job.
    auto* job = new worker::Job(services_, [db_path, exts](worker::Job&) {
        db::Connection& con = db::connect(db_path);
        QStringList marks;
        // One placeholder per ending: three endings give "?,?,?", filled from position 1 below.
        // The endings must be lower case to match lower(ext). A row whose status is NULL fails the
        // != test in SQL and is left out as well.
        for (qsizetype i = 0; i < exts.size(); ++i) marks << QStringLiteral("?");
        db::Statement st =
            con.prepare(QStringLiteral("SELECT path FROM files WHERE lower(ext) IN (") +
                        marks.join(QLatin1Char(',')) +
                        QStringLiteral(") AND status != 'broken' ORDER BY path"));
        for (qsizetype i = 0; i < exts.size(); ++i) st.bind(static_cast<int>(i + 1), exts[i]);
        QStringList found;
        while (st.step()) found << st.text(0);
        return QVariant(found);
    });
    connect(job, &worker::Job::done, this, [this](const QVariant& v) {
        // Reset before find_old() can be called again, which would otherwise see a search still
        // running and merely set the mark.
        find_job_ = nullptr;
        found(v.toStringList());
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
    // add_paths() writes the label afresh through count(), so the note appended below doesn't pile
    // up over repeated searches. It reads like "12 files · found 3 old-format videos" and lasts
    // until the next count().
    const int n = add_paths(paths);
    count_->setText(
        count_->text() +
        (n > 0 ? QStringLiteral("  \u00b7  found ") + with_s(n, QStringLiteral("old-format video"))
               : QStringLiteral("  \u00b7  no old-format videos in your library")));
}

std::optional<QString> ConvertPage::root(const QString& p) const {
    return root_of(p, config::get_text_list(services_.settings().values(), "library_folders"));
}

// Starts a run over the whole list, or does nothing if the list is empty or a run is on. The
// page's state is copied first, then the activity and the signals are set up, and the job starts
// last so that no step or result can come before its receiver.
void ConvertPage::start() {
    const QStringList jobs = listed();
    if (jobs.isEmpty() || activity_->running() || job_) return;
    std::unique_ptr<player_link::Player> own;
    player_link::Player* player = player_;
    if (player == nullptr) {
        // own keeps a player made here alive until the function ends; a player_ that is already
        // set is used as it is.
        own = player_link::of(shell_);
        player = own.get();
    }
    if (player != nullptr) {
        const QString open = player->media_path();
        // The player must let go of a file that is about to be converted and perhaps moved. The
        // comparison is by exact text, which works because the list stores one spelling of a path.
        if (!open.isEmpty() && jobs.contains(open)) player->stop();
    }
    // The job sees this copy alone. Files added or boxes changed during the run don't affect it;
    // added files stay listed for a later run.
    auto snap = std::make_shared<Snapshot>();
    snap->jobs = jobs;
    snap->fmt = fmt_->currentData().toString();
    snap->quality = quality_->currentData().toString();
    snap->retire = retire_->isChecked();
    snap->settings = services_.settings().values();
    snap->db_path = services_.db_path();
    const QStringList folders =
        config::get_text_list(services_.settings().values(), "library_folders");
    // Pushed in the order of jobs, because work() looks both up by the same index.
    for (const QString& p : jobs) snap->roots.push_back(root_of(p, folders));
    go_->setEnabled(false);

    std::shared_ptr<const Snapshot> frozen = snap;
    auto* job = new worker::Job(services_, [frozen](worker::Job& j) {
        return QVariant::fromValue(work(
            *frozen, [&j](int n, int total, const QString& current) { j.tick(n, total, current); },
            j.should_stop()));
    });
    QString ext;
    for (const convert::Format& f : convert::FORMATS) {
        if (snap->fmt == QLatin1String(f.key)) ext = QString::fromLatin1(f.ext).mid(1).toUpper();
    }
    QPointer<worker::Job> stopper = job;
    const auto n = static_cast<std::int64_t>(jobs.size());
    // The total of n * 1000 has to agree with the steps work() reports, and bar_label() divides by
    // the same 1000.
    activity_->begin(
        QStringLiteral("Converting ") + with_s(n, QStringLiteral("file")) + QStringLiteral(" to ") +
            ext,
        n * 1000,
        [stopper] {
            // The pointer turns null once the job is deleted, so a late press on stop does
            // nothing.
            if (stopper) stopper->stop();
        },
        QStringLiteral("Each new file is saved beside the old one. Big videos take a minute or two "
                       "each."),
        [](qint64 at, qint64 total) { return bar_label(at, total); });
    connect(job, &worker::Job::step, this,
            [this](int at, int total, const QString& current, const QVariantList&) {
                activity_->step(at, total, current);
            });
    connect(job, &worker::Job::done, this, [this](const QVariant& v) { done(v.value<Result>()); });
    connect(job, &worker::Job::failed, this, [this](const QString& m) { failed(m); });
    // Set before the job starts, so that count() and a second start() see the run from its first
    // moment.
    job_ = job;
    job->start();
}

// Closes a run that returned a Result, stopped ones included. job_ goes first, since start() and
// the Undo action refuse to work while it is set, and count() comes last, when the list has its
// final content.
void ConvertPage::done(const Result& r) {
    job_ = nullptr;
    services_.library().data_changed();
    const Told t = told(r);
    std::vector<activity::Action> actions;
    if (!r.made.isEmpty()) {
        const QString first = r.made.front();
        actions.emplace_back(
            r.made.size() == 1 ? QStringLiteral("Play it") : QStringLiteral("Play the first one"),
            [first] { preview::play(first); });
        actions.emplace_back(QStringLiteral("Open folder"),
                             [first] { activity::open_folder(QFileInfo(first).absolutePath()); });
    }
    // Undo is offered only when old files really went into the batch. The action may be pressed
    // much later, so it checks again that neither an undo nor a new run is going on.
    if (r.moved > 0 && !r.batch.isEmpty()) {
        const QString batch = r.batch;
        actions.emplace_back(QStringLiteral("Undo (put the old files back)"), [this, batch] {
            if (undo_job_ || job_) return;
            undo_job_ = pages::undo_in_background(
                services_, *activity_, batch, QStringLiteral("the old files"), [this, batch] {
                    // The old files are back: so are their rows in the index.
                    pages::reindex_put_back(
                        db::connect(services_.db_path()), batch,
                        config::get_text_list(services_.settings().values(), "library_folders"));
                });
        });
    }
    activity_->finish(t.head, t.detail, std::move(actions), t.ok);
    if (r.done > 0) {
        const QSet<QString> gone(r.converted.begin(), r.converted.end());
        // Goes from the last row to the first, because taking a row shifts those after it. Files
        // that failed or were never reached stay listed for another try.
        for (int i = files_->count() - 1; i >= 0; --i) {
            if (gone.contains(files_->item(i)->data(Qt::UserRole).toString()))
                delete files_->takeItem(i);
        }
    }
    put_back_stash();
    count();
}

// Handles a run that ended by exception. No Result says which files were done, so no row is
// removed.
void ConvertPage::failed(const QString& message) {
    job_ = nullptr;
    activity_->finish(QStringLiteral("Couldn't convert"), message.left(300), {}, false);
    put_back_stash();
    count();
}

void ConvertPage::put_back_stash() {
    if (!stash_) return;
    // stash_ is emptied before the files are added, because add_paths() saves the session;
    // otherwise the file would hold them both in the list and in the stash.
    const QStringList back = *stash_;
    stash_.reset();
    add_paths(back);
}

void ConvertPage::show_tool() {
    // Only the tool's own page has a window to show.
    const tools_page::ToolWindow* w = shell_.tools().made(QStringLiteral("convert"));
    if (w != nullptr && w->widget() == this) shell_.open_tool(QStringLiteral("convert"));
}

// Converts one file at once, using the first format, while the rest of the list waits in stash_.
// With a, b and c listed and b asked for, a and c are set aside, b runs alone, and
// put_back_stash() returns a and c when the run ends.
void ConvertPage::convert_now(const QString& path) {
    if (activity_->running() || job_) {
        // A batch runs: the file waits its turn after the others.
        add_paths({path});
        show_tool();
        return;
    }
    const QString own = paths::fold(paths::absolute(path));
    QStringList others;
    for (const QString& p : listed()) {
        if (paths::fold(p) != own) others << p;
    }
    // Set before the list is cleared, so that the save inside add_paths() already records the
    // others. With no others the stash is left as it is.
    if (!others.isEmpty()) stash_ = others;
    files_->clear();
    add_paths({path});
    // Must come before start(), which reads the format from this box. The quality and the retire
    // box keep what the user chose.
    fmt_->setCurrentIndex(0);
    show_tool();
    start();
}

}  // namespace convert_page
