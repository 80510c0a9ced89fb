/*
 * Runs the Tag editor page: it finds files whose tags are empty or differ from their names, takes
 * typed values, writes them and undoes writes. File and database reading happens in worker jobs,
 * whose handlers put results on screen through fill(). The restore and the searches share a lane
 * with one job running and the newest request waiting, while checks, writes and undos are kept
 * apart by activity_->running(). The page's state goes into one JSON file, split on load into
 * files present and files away; saving stays off until that load has ended.
 */
#include "ui/tools/tag_page.h"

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
#include "ui/widgets/preview.h"
#include "ui/widgets/tablefit.h"

// Jobs return their result in a QVariant, which needs these types registered. Passing a shared
// pointer to const lets a long list change threads without being copied.
Q_DECLARE_METATYPE(std::shared_ptr<const tags::CheckResult>)
Q_DECLARE_METATYPE(std::shared_ptr<const tag_page::Written>)
Q_DECLARE_METATYPE(std::shared_ptr<const tag_page::Undone>)
Q_DECLARE_METATYPE(std::shared_ptr<const tag_page::Staged>)
Q_DECLARE_METATYPE(std::shared_ptr<const std::vector<tags::Row>>)
Q_DECLARE_METATYPE(std::shared_ptr<const std::vector<tags::Batch>>)

namespace tag_page {

namespace {

const QString kStart =
    QStringLiteral("Press \u201cFind empty or wrong tags\u201d, or search for songs.");
const QString kNoSongs =
    QStringLiteral("No songs with editable tags found (zips and CDGs don't have tags).");

// Adds nothing but an s, so `word` has to be one that takes it.
QString plural(std::int64_t n, const QString& word) {
    return numbers::thousands(n) + QLatin1Char(' ') + word +
           (n == 1 ? QString() : QStringLiteral("s"));
}

// ---- The state file's JSON, written as Python's json.dumps writes it ----

void put_text(std::string& out, const QString& s) {
    // Writes one quoted JSON string in plain ASCII. It goes by UTF-16 units, so a character beyond
    // the basic plane comes out as two escapes, one for each surrogate, as JSON expects.
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
            case u'"':
                out += "\\\"";
                break;
            case u'\\':
                out += "\\\\";
                break;
            case u'\n':
                out += "\\n";
                break;
            case u'\r':
                out += "\\r";
                break;
            case u'\t':
                out += "\\t";
                break;
            case u'\b':
                out += "\\b";
                break;
            case u'\f':
                out += "\\f";
                break;
            default:
                // The upper bound leaves 0x7f out, so that control character is escaped like those
                // below 0x20.
                if (u >= 0x20 && u < 0x7f) {
                    out += static_cast<char>(u);
                } else {
                    out += "\\u";
                    // Four hex digits, highest first: for 0x00e9 the shifts 12, 8, 4 and 0 give 0,
                    // 0, e and 9.
                    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xf];
                }
        }
    }
    out += '"';
}

void put_number(std::string& out, double v) {
    // Zero is written as a bare 0 and doesn't go through the formatting of doubles below.
    if (v == 0) {
        out += '0';
        return;
    }
    out += config::Json(v).dump();
}

QString text_of(const config::Json& v) {
    // Anything but a text gives an empty string, so parse_session() can read a field of the wrong
    // type without an exception.
    return v.is_string() ? QString::fromStdString(v.get_ref<const std::string&>()) : QString();
}

// A JSON array of texts of exactly `n` elements; false for anything else.
bool texts(const config::Json& v, std::size_t n, QStringList& out) {
    if (!v.is_array() || v.size() != n) return false;
    // Callers reuse one list for many calls, so it is emptied here. After a false return its
    // contents mean nothing.
    out.clear();
    for (const config::Json& e : v) {
        if (!e.is_string()) return false;
        out << text_of(e);
    }
    return true;
}

bool exists_on_disk(const QString& path) { return QFileInfo::exists(path); }

}  // namespace

QString SESSION() {
    return QDir(config::DATA_DIR()).filePath(QStringLiteral("tag_editor_session.json"));
}

// Builds the JSON by hand, which fixes the order of the keys and the spacing. Paths and texts go
// through put_text(), so a quote or backslash in a path can't break the file. parse_session() is
// the counterpart: a key added here has to be read there.
QByteArray session_text(const Session& s) {
    std::string out;
    // An estimate that spares regrowth: 10,000 rows reserve about 1.6 MB. Longer texts still fit,
    // since the string grows as needed.
    out.reserve(s.rows.size() * 160 + 256);
    out += "{\"rows\": [";
    // The file holds no more rows than the table shows, so a list of 25,000 is stored as its first
    // 20,000.
    const std::size_t n = std::min<std::size_t>(s.rows.size(), tag_table::kShown);
    for (std::size_t i = 0; i < n; ++i) {
        const tags::Row& r = s.rows[i];
        if (i != 0) out += ", ";
        out += "{\"path\": ";
        put_text(out, r.path);
        out += ", \"tag_artist\": ";
        put_text(out, r.tag_artist);
        out += ", \"tag_title\": ";
        put_text(out, r.tag_title);
        out += ", \"name_artist\": ";
        put_text(out, r.name_artist);
        out += ", \"name_title\": ";
        put_text(out, r.name_title);
        out += '}';
    }
    out += "], \"edits\": {";
    bool first = true;
    for (const auto& [path, pair] : s.edits.entries()) {
        if (!first) out += ", ";
        first = false;
        put_text(out, path);
        out += ": [";
        put_text(out, pair.artist);
        out += ", ";
        put_text(out, pair.title);
        out += ']';
    }
    out += "}, \"pending\": ";
    // An unset write is stored as null, which parse_session() reads back as unset because it
    // accepts only a non-empty object.
    if (!s.pending) {
        out += "null";
    } else {
        out += "{\"changes\": [";
        first = true;
        for (const tags::Change& c : s.pending->changes) {
            if (!first) out += ", ";
            first = false;
            out += '[';
            put_text(out, c.path);
            out += ", ";
            put_text(out, c.artist);
            out += ", ";
            put_text(out, c.title);
            out += ']';
        }
        out += "], \"label\": ";
        put_text(out, s.pending->label);
        out += ", \"batch\": ";
        put_text(out, s.pending->batch);
        out += '}';
    }
    out += ", \"checked_at\": ";
    put_number(out, s.checked_at);
    out += ", \"partial\": ";
    out += s.partial ? "true" : "false";
    out += ", \"at\": ";
    put_text(out, s.at);
    out += '}';
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

// Tells two degrees of damage apart. Text that isn't JSON, or isn't an object, gives nothing at
// all; inside an object, a broken part is skipped and the rest is kept, so one bad row among ten
// still restores nine.
std::optional<Session> parse_session(const QByteArray& text) {
    config::Json j;
    try {
        j = config::parse_json(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!j.is_object()) return std::nullopt;
    Session s;
    if (const auto it = j.find("rows"); it != j.end() && it->is_array()) {
        s.rows.reserve(it->size());
        for (const config::Json& e : *it) {
            if (!e.is_object()) continue;
            const auto p = e.find("path");
            // A row without a path is dropped, because typed values and written tags are matched
            // to rows by path. The other four fields may be missing and stay empty.
            if (p == e.end() || !p->is_string()) continue;
            tags::Row r;
            r.path = text_of(*p);
            if (const auto f = e.find("tag_artist"); f != e.end()) r.tag_artist = text_of(*f);
            if (const auto f = e.find("tag_title"); f != e.end()) r.tag_title = text_of(*f);
            if (const auto f = e.find("name_artist"); f != e.end()) r.name_artist = text_of(*f);
            if (const auto f = e.find("name_title"); f != e.end()) r.name_title = text_of(*f);
            s.rows.push_back(std::move(r));
        }
    }
    QStringList parts;
    if (const auto it = j.find("edits"); it != j.end() && it->is_object()) {
        for (const auto& [path, value] : it->items()) {
            // An entry counts if it is exactly [artist, title]; a shorter, longer or mixed array
            // is passed over.
            if (!texts(value, 2, parts)) continue;
            s.edits.set(QString::fromStdString(path), {parts[0], parts[1]});
        }
    }
    if (const auto it = j.find("pending"); it != j.end() && it->is_object() && !it->empty()) {
        Pending p;
        if (const auto c = it->find("changes"); c != it->end() && c->is_array()) {
            // The order is path, artist, title, as session_text() writes it. An entry of another
            // shape is left out without giving up the rest.
            for (const config::Json& e : *c)
                if (texts(e, 3, parts)) p.changes.push_back({parts[0], parts[1], parts[2]});
        }
        if (const auto l = it->find("label"); l != it->end()) p.label = text_of(*l);
        if (const auto b = it->find("batch"); b != it->end()) p.batch = text_of(*b);
        s.pending = std::move(p);
    }
    // The type is checked first because these conversions stand outside the try above.
    if (const auto it = j.find("checked_at"); it != j.end() && it->is_number())
        s.checked_at = it->get<double>();
    if (const auto it = j.find("partial"); it != j.end() && it->is_boolean())
        s.partial = it->get<bool>();
    if (const auto it = j.find("at"); it != j.end()) s.at = text_of(*it);
    return s;
}

// Splits a saved state into files that can be found and files that can't, such as those on an
// unplugged drive. The second group stays out of the list but goes back into the state file on
// later saves. `exists` lets a caller replace the disk test.
Staged stage(std::optional<Session> s, const std::function<bool(const QString&)>& exists) {
    Staged out;
    if (!s) return out;
    // Tells a state that was read but is empty from no state at all; restored_state() does nothing
    // in the second case.
    out.read = true;
    // An empty function falls back to the disk. The const reference keeps the temporary made by
    // the conditional alive to the end of the function.
    const auto& there = exists ? exists : exists_on_disk;
    std::vector<tags::Row> here;
    here.reserve(s->rows.size());
    // Order is kept on both sides: from A, B, C with B missing, the list gets A, C and away_rows
    // gets B.
    for (tags::Row& r : s->rows) (there(r.path) ? here : out.away_rows).push_back(std::move(r));
    // Typed values are sorted by their own path, not by the rows, so one may be present without a
    // row in the list.
    for (const auto& [path, pair] : s->edits.entries())
        (there(path) ? out.here.edits : out.away_edits).set(path, pair);
    out.here.rows = std::move(here);
    // The unfinished write isn't split: its changes stay together even if some of the files are
    // away.
    out.here.pending = std::move(s->pending);
    out.here.checked_at = s->checked_at;
    out.here.partial = s->partial;
    out.here.at = s->at;
    return out;
}

QString go_text(std::int64_t n) {
    return n > 0 ? QStringLiteral("Use the file names for ") + plural(n, QStringLiteral("file"))
                 : QStringLiteral("Use the file names");
}

QString save_text(int edits) {
    return edits > 0 ? QStringLiteral("Save my edits (%1)").arg(edits)
                     : QStringLiteral("Save my edits");
}

QString check_text(bool partial, double checked_at) {
    // Comes before the time because checked() sets both after a stop; the other order would hide
    // "Continue checking".
    if (partial) return QStringLiteral("Continue checking");
    if (checked_at != 0) return QStringLiteral("Check again");
    return QStringLiteral("Find empty or wrong tags");
}

QString check_time(double at) {
    // Seconds with a fraction become whole milliseconds: 1700000000.5 turns into 1700000000500.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at * 1000.0));
    return QLocale::c().toString(t.toLocalTime(), QStringLiteral("MMM dd, hh:mm AP"));
}

QString restored_text(std::int64_t rows, double checked_at, std::int64_t edits, bool partial) {
    // The parts are joined in a fixed order, for example "Picked up where you left off: 2,000
    // files from the check on Mar 05, 02:17 PM, 1 unsaved edit."
    QString text = QStringLiteral("Picked up where you left off: ") + numbers::thousands(rows) +
                   QStringLiteral(" files");
    if (checked_at != 0) text += QStringLiteral(" from the check on ") + check_time(checked_at);
    if (edits > 0) text += QStringLiteral(", ") + plural(edits, QStringLiteral("unsaved edit"));
    text += partial ? QStringLiteral(
                          ". The check was stopped partway: \u201cContinue checking\u201d carries "
                          "on.")
                    : QStringLiteral(".");
    return text;
}

// ---- The page ----------------------------------------------------------------------------------

TagPage::TagPage(services::Services& services, app::Shell&, QWidget* parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("tags"));
    auto* lay = new QVBoxLayout(this);
    auto* h1 = new QLabel(QStringLiteral("Tag editor"));
    h1->setObjectName(QStringLiteral("h1"));
    lay->addWidget(h1);
    auto* intro = new QLabel(QStringLiteral(
        "Music files carry their own artist and title inside them (tags). Phones, Windows and DJ "
        "software show those, not the file name. Find the empty or wrong ones and fill them from "
        "the file names in one go, or type your own. Every change can be undone."));
    intro->setObjectName(QStringLiteral("muted"));
    intro->setWordWrap(true);
    lay->addWidget(intro);

    auto* command = new QHBoxLayout;
    check_b_ = new QPushButton(QStringLiteral("Find empty or wrong tags"));
    check_b_->setObjectName(QStringLiteral("check"));
    q_ = new QLineEdit;
    q_->setObjectName(QStringLiteral("query"));
    q_->setPlaceholderText(QStringLiteral("\u2026or search for songs to edit (shorthand works)"));
    command->addWidget(check_b_);
    command->addWidget(q_, 1);
    lay->addLayout(command);

    auto* body = new QHBoxLayout;
    model_ = new tag_table::TagModel(this);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("tag_table"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->setDefaultSectionSize(34);
    // Fixed row heights spare the view from measuring the contents of up to 20,000 rows.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->hide();
    table_->setToolTip(QStringLiteral(
        "Double-click an artist or title tag to type a new one. Double-click the file to play "
        "it."));
    // fit_default_widths() repeats these three widths to scale them down, so a change here has to
    // be made there too.
    table_->setColumnWidth(0, 210);
    table_->setColumnWidth(1, 190);
    table_->setColumnWidth(2, 200);
    tablefit::make_adjustable(table_, QStringLiteral("tags"), &services_.settings());
    preview_ = new preview::Preview;
    body->addWidget(table_, 1);
    body->addWidget(preview_);
    lay->addLayout(body, 1);

    info_ = new QLabel(kStart);
    info_->setObjectName(QStringLiteral("muted"));
    info_->setTextFormat(Qt::PlainText);
    info_->setWordWrap(true);
    lay->addWidget(info_);
    activity_ = new activity::Activity;
    lay->addWidget(activity_);

    save_b_ = new QPushButton(QStringLiteral("Save my edits"));
    save_b_->setObjectName(QStringLiteral("save_edits"));
    save_b_->setEnabled(false);
    earlier_b_ = new QPushButton(QStringLiteral("Undo an earlier write"));
    earlier_b_->setObjectName(QStringLiteral("earlier"));
    earlier_b_->setEnabled(false);
    earlier_ = new QMenu(earlier_b_);
    earlier_b_->setMenu(earlier_);
    go_ = new QPushButton(QStringLiteral("Use the file names"));
    go_->setEnabled(false);
    lay->addLayout(pages::footer({save_b_, earlier_b_}, go_));

    // Saves are gathered: start() on a running timer begins the 800 ms again, so a burst of typing
    // or moving through the list ends in one save after the last step.
    saver_ = new QTimer(this);
    saver_->setSingleShot(true);
    saver_->setInterval(800);

    connect(check_b_, &QPushButton::clicked, this, [this] { check(); });
    connect(q_, &QLineEdit::returnPressed, this, [this] { search(); });
    // Connected after setModel(), because setting a model gives the view a new selection model and
    // connections to the old one would be of no use.
    connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // An invalid index becomes row -1, for which path() returns an empty text, so the
                // preview is emptied.
                preview_->show_file(model_->path(current.isValid() ? current.row() : -1));
                saver_->start();
            });
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // A double-click plays from the file column alone; in the artist and title columns it
        // opens the cell editor.
        if (index.isValid() && index.column() == 0) preview_->test_play(model_->path(index.row()));
    });
    // The model emits this after storing the value, so label() already counts the new edit.
    connect(model_, &tag_table::TagModel::edited, this, [this] {
        label();
        saver_->start();
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { label(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        // A reset drops the current row: the preview follows it.
        preview_->show_file({});
    });
    connect(save_b_, &QPushButton::clicked, this, [this] { save_edits(); });
    connect(go_, &QPushButton::clicked, this, [this] { fill_from_names(); });
    connect(saver_, &QTimer::timeout, this, [this] { save_session(); });
    connect(activity_, &activity::Activity::closed, this, [this] { label(); });

    // label() reads the model, the selection and the buttons, so they have to exist by now.
    // restore() comes last because its results land in the same widgets.
    label();
    restore();
}

TagPage::~TagPage() = default;

bool TagPage::reading() const { return lane_ != nullptr || earlier_job_ != nullptr; }

void TagPage::label() {
    const auto selected = table_->selectionModel()->selectedRows();
    // With nothing selected the button stands for the whole list, including rows beyond the shown
    // limit: 25,000 rows give 25,000, three selected rows give 3. fill_from_names() follows the
    // same rule.
    const std::int64_t n =
        selected.isEmpty() ? static_cast<std::int64_t>(model_->rows().size()) : selected.size();
    go_->setText(go_text(n));
    go_->setEnabled(n > 0 && !activity_->running());
    save_b_->setText(save_text(model_->edits().size()));
    // Depends on typed values alone; during a run write() itself turns the request down.
    save_b_->setEnabled(!model_->edits().empty());
    earlier_b_->setEnabled(!batches_.empty() && !activity_->running());
}

void TagPage::check_label() { check_b_->setText(check_text(partial_, checked_at_)); }

void TagPage::fill(std::vector<tags::Row> rows, const tag_table::Edits* edits) {
    // Painting is held back while the model resets, so the view doesn't draw states in between.
    table_->setUpdatesEnabled(false);
    model_->fill(std::move(rows), edits);
    table_->setUpdatesEnabled(true);
    const auto n = static_cast<std::int64_t>(model_->rows().size());
    // A plain default text. A caller with something better to say, such as search() or
    // restored_state(), has to set info_ after fill().
    info_->setText(n == 0 ? QStringLiteral("Nothing to show.")
                          : numbers::thousands(n) + QStringLiteral(" files."));
    label();
    check_label();
}

// ---- Jobs: the reading lane --------------------------------------------------------------------

void TagPage::queue(std::function<worker::Job*()> make) {
    if (lane_) {
        // One place to wait, and the newest request takes it: with A running, asking for B and
        // then C means that C follows A and B is not run. What waits is the recipe, so no job is
        // created for a request that gets replaced.
        waiting_ = std::move(make);
        return;
    }
    worker::Job* job = make();
    lane_ = job;
    // Connected after make() has attached its own handlers. Qt calls slots in the order of
    // connection, so a result is taken in before the next job starts.
    connect(job, &worker::Job::done, this, [this] { lane_ended(); });
    connect(job, &worker::Job::failed, this, [this] { lane_ended(); });
    job->start();
}

void TagPage::lane_ended() {
    // Cleared before queue() is called below, which would otherwise find the lane taken and put
    // the request back to wait.
    lane_ = nullptr;
    if (!waiting_) return;
    auto next = std::move(waiting_);
    // A moved-from function isn't sure to be empty, so it is cleared by hand; otherwise the same
    // request might run again.
    waiting_ = nullptr;
    queue(std::move(next));
}

// ---- The check ---------------------------------------------------------------------------------

void TagPage::check() {
    if (activity_->running()) return;
    // Stays off until checked() or the failure handler below turns it on again.
    check_b_->setEnabled(false);
    const QString db = services_.db_path();
    auto* job = new worker::Job(services_, [db](worker::Job& j) {
        auto res = std::make_shared<tags::CheckResult>(
            tags::mismatches(db::connect(db), j.ticker(), j.should_stop()));
        return QVariant::fromValue(std::shared_ptr<const tags::CheckResult>(std::move(res)));
    });
    job_ = job;
    // The stop callback may outlive the job; the guarded pointer is null by then and the press has
    // no effect.
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        QStringLiteral("Reading the tags in your music files"), 1,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Stop any time, or close this window: it remembers every file "
                       "it has read, so next time it carries on from there. Nothing "
                       "is changed."));
    label();
    connect(job, &worker::Job::step, this,
            [this](int n, int total, const QString& current, const QVariantList&) {
                activity_->step(n, total, current);
            });
    connect(job, &worker::Job::done, this, [this](const QVariant& v) {
        // If the variant holds no such pointer, value() gives a null one and nothing is shown.
        if (const auto res = v.value<std::shared_ptr<const tags::CheckResult>>()) checked(*res);
    });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        activity_->finish(QStringLiteral("Couldn't read the tags"), message.left(300), {}, false);
        check_b_->setEnabled(true);
        label();
    });
    job->start();
}

void TagPage::checked(const tags::CheckResult& res) {
    check_b_->setEnabled(true);
    partial_ = !res.finished;
    // Stored in seconds with a fraction, the form check_time() expects, and set even when the
    // check was stopped partway.
    checked_at_ = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const auto n = static_cast<std::int64_t>(res.rows.size());
    if (!res.finished) {
        activity_->finish(
            QStringLiteral("Stopped partway: ") + numbers::thousands(n) +
                QStringLiteral(" files with empty or different tags so far"),
            QStringLiteral("Press \u201cContinue checking\u201d any time. Files already read "
                           "aren't read again."),
            {{QStringLiteral("Continue checking"), [this] { check(); }}});
    } else if (n > 0) {
        activity_->finish(QStringLiteral("Found ") + numbers::thousands(n) +
                              QStringLiteral(" files with empty or different tags"),
                          QStringLiteral("Check the list, then \u201cUse the file names\u201d, or "
                                         "type your own. Your place and edits are saved, so you "
                                         "can close this and come back."));
    } else {
        activity_->finish(QStringLiteral("All tags match the file names \u2713"));
    }
    // A new list: the rows a gone drive held belonged to the old one.
    away_rows_.clear();
    // Comes after partial_ and checked_at_ are set, because fill() words the check button from
    // them.
    fill(res.rows);
    // Saved at once and not through the timer, since a fresh result may have taken long to gather.
    save_session();
}

// ---- Search ------------------------------------------------------------------------------------

void TagPage::search() {
    const QString text = q_->text().trimmed();
    if (text.isEmpty()) return;
    // The index answers at once; the files' tags and their own names are read in a job.
    std::vector<QString> paths;
    const auto index = services_.index();
    // Without an index the list of paths stays empty. The job still runs and ends in the message
    // that no songs were found.
    if (index) {
        // The limit counts songs, not files: a song with several versions adds a path for each
        // supported one, so there can be more than 200 rows.
        for (const search::SongRef& song : index->search(text, 200)) {
            for (const search::File& f : song->files()) {
                const QString name = paths::name(f.path);
                const auto dot = name.lastIndexOf(QLatin1Char('.'));
                // The extension keeps its dot and is lowercased, so "Song.MP3" is looked up as
                // ".mp3". A name without a dot gives an empty one.
                const QString ext = dot < 0 ? QString() : name.mid(dot).toLower();
                if (tags::SUPPORTED.contains(ext)) paths.push_back(f.path);
            }
        }
    }
    info_->setText(QStringLiteral("Reading the tags of ") +
                   plural(static_cast<std::int64_t>(paths.size()), QStringLiteral("file")) +
                   QStringLiteral("\u2026"));
    const QString db = services_.db_path();
    // Goes through the lane, so a search made while another is reading waits, and a still newer
    // one takes its place.
    queue([this, db, paths = std::move(paths)]() -> worker::Job* {
        auto* job = new worker::Job(services_, [db, paths](worker::Job& j) {
            auto rows = std::make_shared<std::vector<tags::Row>>();
            rows->reserve(paths.size());
            db::Connection& con = db::connect(db);
            // One prepared statement serves the whole loop; a path is bound to it for each file.
            db::Statement& st =
                con.cached(QStringLiteral("SELECT artist, title FROM files WHERE path=?"));
            int i = 0;
            for (const QString& p : paths) {
                // A stop ends the loop but not the job's result: the rows read so far are still
                // returned.
                if (j.stopped()) break;
                tags::Row r;
                r.path = p;
                // A file whose tags can't be read still gets a row, with both tags empty.
                if (const auto pair = tags::read(p)) {
                    r.tag_artist = pair->artist;
                    r.tag_title = pair->title;
                }
                // Each file's own names: versions of one song may be named differently.
                st.bind(1, p);
                // A path the database doesn't know leaves both names empty. After a hit the
                // statement still stands on its row, so it is reset before the next path is bound.
                if (st.step()) {
                    r.name_artist = st.text(0);
                    r.name_title = st.text(1);
                    st.reset();
                }
                rows->push_back(std::move(r));
                j.tick(++i, static_cast<int>(paths.size()));
            }
            return QVariant::fromValue(std::shared_ptr<const std::vector<tags::Row>>(rows));
        });
        connect(job, &worker::Job::done, this, [this](const QVariant& v) {
            const auto rows = v.value<std::shared_ptr<const std::vector<tags::Row>>>();
            if (!rows) return;
            away_rows_.clear();
            fill(*rows);
            // Has to follow fill(), which puts its own "Nothing to show." into the same label.
            if (rows->empty()) info_->setText(kNoSongs);
        });
        connect(job, &worker::Job::failed, this, [this](const QString& message) {
            info_->setText(QStringLiteral("Couldn't read the tags: ") + message.left(300));
        });
        return job;
    });
}

// ---- Changes from the list ---------------------------------------------------------------------

void TagPage::save_edits() {
    std::vector<tags::Change> changes;
    changes.reserve(model_->edits().entries().size());
    // Goes by the typed values and not by the rows, so a value whose file is no longer in the list
    // is written too. Values in away_edits_ are not part of this, as their files weren't found.
    for (const auto& [path, pair] : model_->edits().entries())
        changes.push_back({path, pair.artist, pair.title});
    write(changes, QStringLiteral("Tags typed by hand"));
}

void TagPage::fill_from_names() {
    // A set sorts the row numbers and drops repeats, so the files are written in list order
    // however they were selected: clicking rows 7, 2, 5 gives 2, 5, 7.
    std::set<int> picked;
    for (const QModelIndex& i : table_->selectionModel()->selectedRows()) picked.insert(i.row());
    const auto& rows = model_->rows();
    std::vector<tags::Row> chosen;
    for (const int i : picked) chosen.push_back(rows[static_cast<std::size_t>(i)]);
    // No selection means the whole list, as the button's count says.
    write(tags::from_names(picked.empty() ? rows : chosen),
          QStringLiteral("Tags filled from file names"));
}

// ---- Writing -----------------------------------------------------------------------------------

void TagPage::write(const std::vector<tags::Change>& changes, const QString& label_text,
                    const QString& given) {
    // write() serves typed values, names taken from files and resume(). With no changes or a run
    // under way it returns before pending_ is replaced, so an unfinished write isn't forgotten by
    // accident.
    if (changes.empty() || activity_->running()) return;
    go_->setEnabled(false);
    save_b_->setEnabled(false);
    // A new write gets a new id. A resumed one keeps its own, which puts its files beside those
    // already recorded and lets one undo reach both.
    const QString batch = given.isEmpty() ? tags::new_batch_id() : given;
    pending_ = Pending{changes, label_text, batch};
    // The order matters: the record has to be on disk before the first file is changed, or a crash
    // would leave nothing to resume from.
    save_session();
    const QString db = services_.db_path();
    // Works on copies of the path, the changes and the id. The page may change pending_ meanwhile
    // without the job noticing.
    auto* job = new worker::Job(services_, [db, changes, batch](worker::Job& j) {
        auto out = std::make_shared<Written>();
        out->batch = batch;
        try {
            db::Connection& con = db::connect(db);
            const tags::ApplyResult r =
                tags::apply(con, changes, j.ticker(), j.should_stop(), batch, &out->left);
            out->ok = r.done;
            out->bad = r.failed;
        } catch (const std::exception& e) {
            std::cerr << stacktrace::report(e).toStdString() << std::endl;
            // An exception becomes part of the result instead of the job failing, because
            // written() needs the unwritten changes along with the message.
            out->error =
                stacktrace::type_name(e) + QStringLiteral(": ") + QString::fromUtf8(e.what());
            // What is still to write: the changes whose old tags were never recorded.
            try {
                db::Connection& con = db::connect(db);
                QSet<QString> done;
                // The undo table is the measure of progress: a path listed there under this batch
                // counts as dealt with. For changes A, B, C with A recorded, B and C are offered
                // again.
                db::Statement st =
                    con.prepare(QStringLiteral("SELECT path FROM tag_undo WHERE batch=?"));
                st.bind(1, batch);
                while (st.step()) done.insert(st.text(0));
                for (const tags::Change& c : changes)
                    if (!done.contains(c.path)) out->unwritten.push_back(c);
            } catch (const std::exception& again) {
                std::cerr << stacktrace::report(again).toStdString() << std::endl;
                // If the database can't answer, the whole set is kept, so no change drops out of
                // the offer unnoticed.
                out->unwritten = changes;
            }
        }
        return QVariant::fromValue(std::shared_ptr<const Written>(std::move(out)));
    });
    job_ = job;
    const auto n = static_cast<std::int64_t>(changes.size());
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        QStringLiteral("Writing tags into ") + numbers::thousands(n) + QStringLiteral(" files"), n,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("The old tags are kept, so this can be undone. Stop any time: "
                       "you can resume later."));
    connect(job, &worker::Job::step, this,
            [this](int done, int total, const QString& current, const QVariantList&) {
                activity_->step(done, total, current);
            });
    // The handler carries its own copy of the changes, because written() has to compare them with
    // what failed or was left.
    connect(job, &worker::Job::done, this, [this, changes](const QVariant& v) {
        if (const auto r = v.value<std::shared_ptr<const Written>>()) written(*r, changes);
    });
    // Reached when the job itself fails. pending_ isn't touched here, so the full write remains on
    // record.
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        activity_->finish(QStringLiteral("Stopped because of a problem"), message.left(300), {},
                          false);
    });
    job->start();
}

void TagPage::written(const Written& r, const std::vector<tags::Change>& changes) {
    // After an error the rows and typed values are left as they were; what changes is the pending
    // record, the message and the undo menu.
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
        // Fetched while pending_ still holds the old label, which the next statement overwrites.
        const QString label_text =
            pending_ && !pending_->label.isEmpty() ? pending_->label : QStringLiteral("Tags");
        // What is left replaces the full set under the same batch: ten changes with four left
        // shrink to those four.
        pending_ = Pending{r.left, label_text, batch};
        const QString left = numbers::thousands(static_cast<std::int64_t>(r.left.size()));
        activity_->finish(
            QStringLiteral("Stopped: tags updated in ") + plural(r.ok, QStringLiteral("file")) +
                QStringLiteral(", ") + left + QStringLiteral(" left"),
            note + QStringLiteral("Resume whenever you're ready, even after closing the app."),
            {{QStringLiteral("Resume (") + left + QStringLiteral(" left)"), [this] { resume(); }},
             {QStringLiteral("Undo"), [this, batch] { undo(batch); }}});
    } else {
        // Files that failed don't keep the write pending. Their typed values stay in the list, so
        // they can be saved again from there.
        pending_.reset();
        activity_->finish(
            QStringLiteral("Done: tags updated in ") + plural(r.ok, QStringLiteral("file")),
            note + QStringLiteral("You can undo this."),
            {{QStringLiteral("Undo"), [this, batch] { undo(batch); }}}, r.bad.empty());
    }
    // The result names what did not succeed, so the successes are found by exclusion: eight
    // changes less one failure and two left make five written.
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
    // Values for absent files are kept in a second store that save_session() merges in. Without
    // this line a written value could reappear there as unsaved.
    away_edits_.erase(written_paths);
    // Takes the rows out of the model without copying them. The model has none until fill() hands
    // them back, so no step in between may rely on it.
    std::vector<tags::Row> rows = std::move(model_->rows());
    for (tags::Row& row : rows) {
        if (const auto it = now.constFind(row.path); it != now.constEnd()) {
            row.tag_artist = it->artist;
            row.tag_title = it->title;
        }
    }
    // Rows and remaining typed values go in together, so the view doesn't show new tags beside
    // outdated edits.
    fill(std::move(rows), &edits);
    save_session();
    refresh_earlier();
}

void TagPage::resume() {
    if (!pending_ || pending_->changes.empty()) return;
    // write() receives references and replaces pending_ early on; passing its members directly
    // would pull the data from under the call.
    const Pending p = *pending_;
    write(p.changes, p.label.isEmpty() ? QStringLiteral("Tags") : p.label, p.batch);
}

void TagPage::forget_pending() {
    // Drops the offer alone: files already changed stay changed, and their batch can still be
    // undone.
    pending_.reset();
    save_session();
    activity_->finish(QStringLiteral("Okay, the unfinished write was dropped"),
                      QStringLiteral("Nothing else changed."));
}

// ---- Undo --------------------------------------------------------------------------------------

void TagPage::undo(const QString& batch) {
    // An empty id names no batch, so it is turned away along with a request made during another
    // run.
    if (batch.isEmpty() || activity_->running()) return;
    std::vector<QString> paths;
    paths.reserve(model_->rows().size());
    // Paths are copied because the job reads the files while the page may change its list. Rows
    // beyond the shown limit are included.
    for (const tags::Row& r : model_->rows()) paths.push_back(r.path);
    const QString db = services_.db_path();
    auto* job = new worker::Job(services_, [db, batch, paths](worker::Job& j) {
        auto out = std::make_shared<Undone>();
        // Restoring comes before reading, so the tags collected afterwards are what the files now
        // hold.
        out->result = tags::undo(db::connect(db), batch);
        int i = 0;
        for (const QString& p : paths) {
            // Unreadable files are left out of `now`, which keeps their rows from being blanked.
            if (const auto pair = tags::read(p)) out->now.insert(p, *pair);
            j.tick(++i, static_cast<int>(paths.size()));
        }
        return QVariant::fromValue(std::shared_ptr<const Undone>(std::move(out)));
    });
    job_ = job;
    // No stop callback is passed, so the panel has no way to interrupt an undo halfway.
    activity_->begin(QStringLiteral("Putting back the old tags"), 1, {},
                     QStringLiteral("Then the list is read again."));
    label();
    connect(job, &worker::Job::done, this, [this, batch](const QVariant& v) {
        if (const auto r = v.value<std::shared_ptr<const Undone>>()) undone(batch, *r);
    });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        activity_->finish(QStringLiteral("Undo stopped because of a problem"), message.left(300),
                          {}, false);
        // Called after finish(), so the buttons are worked out with the run over.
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
    // Clears the remainder of a write that was stopped and then undone; resuming it would put new
    // tags back under an undone batch.
    if (pending_ && pending_->batch == batch) pending_.reset();
    std::vector<tags::Row> rows = std::move(model_->rows());
    for (tags::Row& row : rows) {
        if (const auto it = r.now.constFind(row.path); it != r.now.constEnd()) {
            row.tag_artist = it->artist;
            row.tag_title = it->title;
        }
    }
    // A copy, since fill() assigns to the same member this would otherwise refer to.
    const tag_table::Edits edits = model_->edits();
    fill(std::move(rows), &edits);
    save_session();
    refresh_earlier();
}

void TagPage::refresh_earlier() {
    const QString db = services_.db_path();
    // Guards against answers out of order: after two quick refreshes the count is 2, so the answer
    // carrying 1 is dropped even if it arrives last.
    const std::uint64_t gen = ++earlier_gen_;
    auto* job = new worker::Job(services_, [db](worker::Job&) {
        return QVariant::fromValue(std::shared_ptr<const std::vector<tags::Batch>>(
            std::make_shared<std::vector<tags::Batch>>(tags::batches(db::connect(db)))));
    });
    earlier_job_ = job;
    connect(job, &worker::Job::done, this, [this, gen](const QVariant& v) {
        if (gen != earlier_gen_) return;
        const auto list = v.value<std::shared_ptr<const std::vector<tags::Batch>>>();
        batches_ = list ? *list : std::vector<tags::Batch>{};
        // Clearing the menu removes the actions it owns, together with their connections, so the
        // entries can be built afresh without doubling.
        earlier_->clear();
        for (const tags::Batch& b : batches_) {
            QAction* a = earlier_->addAction(check_time(b.at) + QStringLiteral("  \u00b7  ") +
                                             plural(b.files, QStringLiteral("file")));
            // Copied into the action's handler, because `b` refers into batches_, which the next
            // refresh replaces.
            const QString id = b.batch;
            a->setData(id);
            connect(a, &QAction::triggered, this, [this, id] { undo(id); });
        }
        // The button for earlier writes depends on batches_, so it is worked out again once the
        // list has arrived.
        label();
    });
    connect(job, &worker::Job::failed, this, [](const QString& message) {
        std::cerr << "tag editor: earlier writes: " << message.toStdString() << std::endl;
    });
    job->start();
}

// ---- The state file ----------------------------------------------------------------------------

void TagPage::save_session() {
    // Until the saved state is back, saving would write over it with an empty page.
    if (!restored_) return;
    try {
        Session s;
        const auto& rows = model_->rows();
        const std::size_t room = tag_table::kShown;
        // Rows of files that were away at the start follow the list, within the same cap.
        if (away_rows_.empty()) {
            // Copies no more rows than the file will hold.
            s.rows.assign(rows.begin(),
                          rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), room)));
        } else {
            s.rows = rows;
            for (const tags::Row& r : away_rows_) {
                // Listed rows go first and the absent ones fill what remains: with 19,998 rows
                // listed and five away, two of the five are saved.
                if (s.rows.size() >= room) break;
                s.rows.push_back(r);
            }
        }
        s.edits = model_->edits();
        // A value typed in this session wins over one held back from the saved state for the same
        // path.
        for (const auto& [path, pair] : away_edits_.entries())
            if (!s.edits.contains(path)) s.edits.set(path, pair);
        s.pending = pending_;
        s.checked_at = checked_at_;
        s.partial = partial_;
        const QModelIndex cur = table_->currentIndex();
        // The place is kept as a path and not a row number, since rows of absent files drop out on
        // the next load and shift the others.
        s.at = cur.isValid() ? model_->path(cur.row()) : QString();
        fsops::write_atomic(SESSION(), session_text(s));
    } catch (const std::exception& e) {
        // The page keeps working; the last good state file stays.
        std::cerr << "tag editor: state not saved: " << e.what() << std::endl;
    }
}

void TagPage::restore() {
    const QString file = SESSION();
    // Being first in the lane, the load finishes before a search made in the meantime, so the old
    // state can't land on top of new results.
    queue([this, file]() -> worker::Job* {
        auto* job = new worker::Job(services_, [file](worker::Job&) {
            std::optional<Session> s;
            QFile f(file);
            // Our own writer stays far below this; a larger file is damaged, not a list.
            constexpr qint64 kMaxBytes = 512ll << 20;
            // A file that is missing, can't be opened or is too large leaves `s` empty, and
            // stage() then reports that nothing was read.
            if (f.open(QIODevice::ReadOnly) && f.size() <= kMaxBytes)
                s = parse_session(f.readAll());
            // Staging belongs in the job as well, because it looks up each saved path on disk,
            // which can be slow on a sleeping or distant drive.
            return QVariant::fromValue(
                std::shared_ptr<const Staged>(std::make_shared<Staged>(stage(std::move(s)))));
        });
        connect(job, &worker::Job::done, this, [this](const QVariant& v) {
            if (const auto s = v.value<std::shared_ptr<const Staged>>()) restored_state(*s);
            // Set after the state is in place, so a save set off while filling can't store half of
            // it. It is set even when nothing was read, as saving would otherwise stay off for the
            // whole session.
            restored_ = true;
        });
        connect(job, &worker::Job::failed, this, [this](const QString& message) {
            std::cerr << "tag editor: saved state not read: " << message.toStdString() << std::endl;
            restored_ = true;
        });
        return job;
    });
    // Runs outside the lane, so the menu of earlier writes doesn't wait for the saved list.
    refresh_earlier();
}

void TagPage::restored_state(const Staged& s) {
    if (!s.read) return;
    // These come before fill(), which uses them to word the check button.
    checked_at_ = s.here.checked_at;
    partial_ = s.here.partial;
    pending_ = s.here.pending;
    // Absent files are put aside here so that save_session() can write them out again and they
    // return once their drive does.
    away_rows_ = s.away_rows;
    away_edits_ = s.away_edits;
    const auto n = static_cast<std::int64_t>(s.here.rows.size());
    if (n > 0 || !s.here.edits.empty()) {
        fill(s.here.rows, &s.here.edits);
        if (!s.here.at.isEmpty()) {
            const auto& rows = model_->rows();
            // The search stops at the shown rows, because a row past them has no valid index to
            // select.
            const int shown = model_->rowCount();
            for (int i = 0; i < shown; ++i) {
                if (rows[static_cast<std::size_t>(i)].path != s.here.at) continue;
                const QModelIndex cell = model_->index(i, 1);
                // Making the cell current also loads the file into the preview, through the
                // handler set up in the constructor.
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
    // An unfinished write with no changes left in it, for example after an error at the very end,
    // offers nothing.
    if (!pending_ || pending_->changes.empty()) return;
    const QString n = numbers::thousands(static_cast<std::int64_t>(pending_->changes.size()));
    // No run has begun here: finish() is used to put up a notice with two choices.
    activity_->finish(
        QStringLiteral("Writing tags was stopped with ") +
            plural(static_cast<std::int64_t>(pending_->changes.size()), QStringLiteral("file")) +
            QStringLiteral(" left"),
        QStringLiteral("Pick it up where it stopped, or leave it."),
        {{QStringLiteral("Resume (") + n + QStringLiteral(" left)"), [this] { resume(); }},
         {QStringLiteral("Forget it"), [this] { forget_pending(); }}});
}

void TagPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Fits once, at the first showing; hiding and showing the page again leaves the widths alone.
    if (fitted_) return;
    fitted_ = true;
    // Once laid out: the table's width is known then.
    QTimer::singleShot(0, this, [this] { fit_default_widths(); });
}

void TagPage::fit_default_widths() {
    // A layout the user arranged wins; the default widths give way in a narrow window so the
    // last column keeps room for its heading.
    if (config::get_map(services_.settings().values(), "tables").contains("tags")) return;
    QHeaderView* header = table_->horizontalHeader();
    // The last heading's own width plus 32 pixels of margin, measured in the header's font so that
    // it follows the user's text size.
    const int last =
        header->fontMetrics().horizontalAdvance(QStringLiteral("From the file name")) + 32;
    const int room = table_->viewport()->width() - last;
    const int wanted = 210 + 190 + 200;
    // Nothing to do when the defaults fit, and nothing to gain when not even three columns of 40
    // pixels would.
    if (room >= wanted || room <= 3 * 40) return;
    const int widths[] = {210, 190, 200};
    // Scales in proportion, multiplying first because dividing first would give 0 in whole
    // numbers. With 450 pixels for 600 the widths become 157, 142 and 150; at 121 the second would
    // be 38 and is held at 40.
    for (int c = 0; c < 3; ++c) header->resizeSection(c, std::max(40, widths[c] * room / wanted));
}

void TagPage::hideEvent(QHideEvent* e) {
    // Saves right away, as the 800 ms timer may still be waiting with the latest edit.
    save_session();
    QWidget::hideEvent(e);
}

void TagPage::closeEvent(QCloseEvent* e) {
    // Closing may end the program before the timer fires, so the state is written before the event
    // goes on to the base class.
    save_session();
    QWidget::closeEvent(e);
}

}  // namespace tag_page
