#include "ui/tools/songbook_page.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

#include "core/base/fsops.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/base/stacktrace.h"
#include "core/library/db.h"
#include "core/library/kinds.h"
#include "core/moves/kind_choices.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/preview.h"

namespace songbook_page {

namespace {

const QString kDefaultTitle = QStringLiteral("Karaoke Songbook");

// Guards installed(), which set_writers_for_tests() writes and writers_now() reads. Both are
// function-local statics, so they are built on first use and depend on no initialisation order
// between source files.
std::mutex& writers_lock() {
    static std::mutex m;
    return m;
}
Writers& installed() {
    static Writers w;
    return w;
}

// The writers for a run: the real ones, with any stand-in a test installed.
Writers writers_now() {
    // Starts from the real set and replaces just the functions a test filled in, so a test can
    // fake the PDF writer alone and keep the real song search. The result is a copy, so the lock
    // is released before any writer runs.
    Writers w = real_writers();
    std::lock_guard<std::mutex> hold(writers_lock());
    const Writers& t = installed();
    if (t.collect) w.collect = t.collect;
    if (t.write_html) w.write_html = t.write_html;
    if (t.write_pdf) w.write_pdf = t.write_pdf;
    return w;
}

QString text_of(const config::Json& st, const char* key) { return config::get_text(st, key); }

// work() calls this from its catch blocks, mostly just before a rethrow, so the removal runs
// inside guarded() to keep the first error the one that is reported.
void remove_quietly(const QString& path) {
    stacktrace::guarded([&] { fsops::remove_file(path); });
}

}  // namespace

QString default_folder() {
    const QString home = QDir::homePath();
    const QString docs = paths::join(home, QStringLiteral("Documents"));
    // Falls back to the home folder when there is no Documents directory. Nothing is created here;
    // work() makes the folder when a run starts.
    return paths::join(QFileInfo(docs).isDir() ? docs : home, QStringLiteral("Velmora Songbook"));
}

QString file_stem(const QString& title) {
    const QString safe = paths::document_name(title);
    // Without the fallback, a title that leaves no usable name would give files called just ".pdf"
    // and ".html".
    return safe.isEmpty() ? QStringLiteral("Songbook") : safe;
}

QString detail(const Made& r) {
    QStringList pieces;
    pieces << numbers::thousands(r.songs) + QStringLiteral(" songs");
    // Zero pages means no PDF was made, so the phrase is left out. With 12 songs, 3 pages and a
    // web page the text reads "12 songs, a 3-page PDF, a web page you can put on your site or
    // share."
    if (r.pages != 0)
        pieces << QStringLiteral("a ") + numbers::thousands(r.pages) + QStringLiteral("-page PDF");
    for (const QString& p : r.made) {
        if (p.endsWith(QStringLiteral(".html"))) {
            pieces << QStringLiteral("a web page you can put on your site or share");
            break;
        }
    }
    return pieces.join(QStringLiteral(", ")) + QLatin1Char('.');
}

Writers real_writers() {
    Writers w;
    // The connection is asked for when the writer is called, inside the job, and not when the set
    // is built on the UI thread.
    w.collect = [](const QString& db_path, const QHash<QString, QString>& overrides,
                   bool karaoke_only) {
        // The host's kind choices follow their songs through renames, as in the player.
        db::Connection& con = db::connect(db_path);
        return songbook::collect(con, kind_choices::followed(con, overrides), karaoke_only);
    };
    w.write_html = [](const QString& path, const songbook::Songs& songs, const QString& title,
                      const QString& subtitle) {
        songbook::write_html(path, songs, title, subtitle);
    };
    w.write_pdf = [](const QString& path, const songbook::Songs& songs, const QString& title,
                     const QString& subtitle, const QString& link, bool by_artist, bool by_title,
                     const core::Progress& progress, const core::ShouldStop& should_stop) {
        return songbook::write_pdf(path, songs, title, subtitle, link, by_artist, by_title,
                                   progress, should_stop);
    };
    return w;
}

void set_writers_for_tests(const Writers& writers) {
    std::lock_guard<std::mutex> hold(writers_lock());
    // Replaces the whole set, so passing an empty Writers brings the real ones back. A run already
    // started keeps the copy it took.
    installed() = writers;
}

Made work(const Order& order, const Writers& writers, const Tick& tick,
          const core::ShouldStop& should_stop) {
    const config::Json& st = order.st;
    const bool karaoke_only = config::get_bool(st, "karaoke_only", true);
    const QString title = text_of(st, "title");
    const QString subtitle = text_of(st, "subtitle");
    // Both writers put their files in this folder, so it has to exist before either runs.
    fsops::make_dirs(order.folder);
    if (tick) tick(0, 100, QStringLiteral("Gathering songs from your library\u2026"));
    const songbook::Songs songs = writers.collect(order.db_path, order.overrides, karaoke_only);
    // Thrown before any writer has run, so a songbook from an earlier run stays as it was. The
    // hint about the tick box is added only when the karaoke filter was on and may be what emptied
    // the list.
    if (songs.empty())
        throw std::runtime_error(
            (QStringLiteral("No songs found. Scan your library on Home first") +
             (karaoke_only ? QStringLiteral(" (or untick 'Karaoke songs only').")
                           : QStringLiteral(".")))
                .toStdString());
    Made out;
    out.songs = static_cast<qint64>(songs.size());
    const bool want_web = config::get_bool(st, "web", true);
    const bool want_pdf = config::get_bool(st, "pdf", true);
    // The new web page waits under this name until the PDF is complete.
    const QString web_temp = order.web_path + QStringLiteral(".new");
    // The web page is quick to reach and written first, yet the one already at web_path is
    // untouched until the PDF step is over. A stop or failure in between removes just the
    // temporary file, so the old page survives.
    if (want_web) {
        if (tick) tick(2, 100, QStringLiteral("Making the web page\u2026"));
        try {
            writers.write_html(web_temp, songs, title, subtitle);
        } catch (...) {
            remove_quietly(web_temp);
            throw;
        }
    }
    if (want_pdf) {
        const core::Progress progress = [&tick](std::int64_t a, std::int64_t t,
                                                const QString& current) {
            // A total of zero or less would make the division below meaningless, so such a report
            // is dropped.
            if (!tick || t <= 0) return;
            // Maps the PDF's own progress onto 5 to 100, since the steps before it reported 0 and
            // 2. For a = 50 of t = 200: 0.25 * 95 = 23.75, cut to 23, so 28 is shown.
            const int n =
                5 + static_cast<int>(static_cast<double>(a) / static_cast<double>(t) * 95);
            tick(n, 100, current);
        };
        try {
            out.pages =
                writers.write_pdf(order.pdf_path, songs, title, subtitle, text_of(st, "link"),
                                  config::get_bool(st, "by_artist", true),
                                  config::get_bool(st, "by_title", true), progress, should_stop);
        } catch (const songbook::Stopped&) {
            // A stop is a normal result and not an error, so it must be caught ahead of the
            // catch-all and returned with the stopped flag set. `made` is still empty here, so no
            // file is offered for opening.
            if (want_web) remove_quietly(web_temp);
            out.stopped = true;
            out.pages = 0;
            return out;
        } catch (...) {
            if (want_web) remove_quietly(web_temp);
            throw;
        }
    }
    if (want_web) {
        try {
            // Runs after the PDF step has returned without a stop or an error. The path joins
            // `made` only once the move has worked, and it goes in ahead of the PDF, which sets
            // the order of the buttons in done().
            fsops::put_in_place(web_temp, order.web_path);
        } catch (...) {
            remove_quietly(web_temp);
            throw;
        }
        out.made << order.web_path;
    }
    if (want_pdf) out.made << order.pdf_path;
    return out;
}

// ---- The page --------------------------------------------------------------------------------

SongbookPage::SongbookPage(services::Services& services, app::Shell&, QWidget* parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("songbook"));
    config::Json& settings = services_.settings().values();
    // Makes sure an object is there before it is read, replacing a missing or malformed value.
    // This changes the settings in memory; they are written to disk by save().
    if (!settings.contains("songbook") || !settings["songbook"].is_object())
        settings["songbook"] = config::Json::object();
    const config::Json st = settings["songbook"];

    auto* lay = new QVBoxLayout(this);
    heading::add(
        lay, QStringLiteral("Songbook"),
        QStringLiteral(
            "Every song once, by artist and by title: a PDF to print for the tables, and a web "
            "page "
            "singers can search on their phone. Make a fresh one whenever you add songs."));

    auto* form = new QFormLayout;
    title_ = new QLineEdit(config::get_text(st, "title", kDefaultTitle));
    title_->setObjectName(QStringLiteral("title"));
    sub_ = new QLineEdit(config::get_text(st, "subtitle"));
    sub_->setObjectName(QStringLiteral("sub"));
    sub_->setPlaceholderText(
        QStringLiteral("e.g.  Tuesdays at The Pub  \u00b7  Request at the booth"));
    link_ = new QLineEdit(config::get_text(st, "link"));
    link_->setObjectName(QStringLiteral("link"));
    link_->setPlaceholderText(QStringLiteral(
        "optional: where your online songbook or page lives, for a QR code on the cover"));
    form->addRow(QStringLiteral("Title"), title_);
    form->addRow(QStringLiteral("Line under it"), sub_);
    form->addRow(QStringLiteral("QR code link"), link_);
    lay->addLayout(form);

    // A missing key counts as ticked, the same default work() uses for these keys, so the form and
    // a run agree on settings that were never saved.
    const auto box = [&st](const QString& text, const char* key, const char* name) {
        auto* b = new QCheckBox(text);
        b->setObjectName(QString::fromLatin1(name));
        b->setChecked(config::get_bool(st, key, true));
        return b;
    };
    kar_ = box(QStringLiteral("Karaoke songs only (leave out plain music and music videos)"),
               "karaoke_only", "kar");
    lay->addWidget(kar_);
    auto* ticks = new QHBoxLayout;
    ba_ = box(QStringLiteral("Songs by artist"), "by_artist", "ba");
    bt_ = box(QStringLiteral("Songs by title"), "by_title", "bt");
    pdf_ = box(QStringLiteral("PDF to print"), "pdf", "pdf");
    web_ = box(QStringLiteral("Web page (one file: put it on your website or share it)"), "web",
               "web");
    ticks->addWidget(ba_);
    ticks->addWidget(bt_);
    ticks->addWidget(pdf_);
    ticks->addWidget(web_);
    ticks->addStretch();
    lay->addLayout(ticks);

    auto* where = new QHBoxLayout;
    where->addWidget(new QLabel(QStringLiteral("Save in")));
    // Tests for the key and not for empty text, so a field the user cleared stays blank on the
    // next visit, while a first visit shows the default folder. start() fills in the default for a
    // blank field.
    folder_ = new QLineEdit(st.contains("folder") ? config::get_text(st, "folder")
                                                  : paths::tidy(default_folder()));
    folder_->setObjectName(QStringLiteral("folder"));
    where->addWidget(folder_, 1);
    auto* browse_btn = new QPushButton(QStringLiteral("Browse\u2026"));
    browse_btn->setObjectName(QStringLiteral("browse"));
    where->addWidget(browse_btn);
    lay->addLayout(where);

    info_ = new QLabel;
    info_->setObjectName(QStringLiteral("muted"));
    info_->setWordWrap(true);
    info_->setTextFormat(Qt::PlainText);
    lay->addWidget(info_);
    lay->addStretch();
    activity_ = new activity::Activity;
    lay->addWidget(activity_);
    go_ = new QPushButton(QStringLiteral("Make the songbook"));
    lay->addLayout(pages::footer({}, go_));

    connect(browse_btn, &QPushButton::clicked, this, [this] { browse(); });
    connect(go_, &QPushButton::clicked, this, [this] { start(); });
}

SongbookPage::~SongbookPage() = default;

worker::Job* SongbookPage::job() const { return job_; }

void SongbookPage::browse() {
    const QString picked = dialogs::current().choose_folder(
        this, QStringLiteral("Where should the songbook go?"), folder_->text());
    // An empty answer means no folder was picked, so the field keeps its text.
    if (!picked.isEmpty()) folder_->setText(paths::tidy(picked));
}

// Builds the object from scratch and replaces the old one, so a new setting must be added here as
// well as in the constructor or it is lost on the next run. The values in memory change before the
// write to disk, and an exception from that write is left to start().
void SongbookPage::save() {
    config::Json st = config::Json::object();
    st["title"] = title_->text().trimmed().toStdString();
    st["subtitle"] = sub_->text().trimmed().toStdString();
    st["link"] = link_->text().trimmed().toStdString();
    st["karaoke_only"] = kar_->isChecked();
    st["by_artist"] = ba_->isChecked();
    st["by_title"] = bt_->isChecked();
    st["pdf"] = pdf_->isChecked();
    st["web"] = web_->isChecked();
    st["folder"] = folder_->text().trimmed().toStdString();
    services_.settings().values()["songbook"] = std::move(st);
    services_.settings().save();
}

void SongbookPage::start() {
    // One run at a time: a second would write to the same temporary and final paths.
    if (activity_->running()) return;
    if (!pdf_->isChecked() && !web_->isChecked()) {
        info_->setText(QStringLiteral("\u26a0  Tick PDF, web page, or both."));
        return;
    }
    // These two ticks shape the PDF alone, so a run for just the web page passes with neither set.
    if (pdf_->isChecked() && !ba_->isChecked() && !bt_->isChecked()) {
        info_->setText(QStringLiteral("\u26a0  Tick songs by artist, by title, or both."));
        return;
    }
    try {
        save();
    } catch (const std::exception& e) {
        stacktrace::log_error(e);
        info_->setText(QStringLiteral("\u26a0  Couldn't save your choices: ") +
                       QString::fromUtf8(e.what()).left(300));
        return;
    }
    const config::Json& settings = services_.settings().values();
    Order order;
    order.st = settings.at("songbook");
    // The default title goes into the order's copy, so a blank title stays blank in the saved
    // settings.
    if (config::get_text(order.st, "title").isEmpty())
        order.st["title"] = kDefaultTitle.toStdString();
    const config::Json& map = config::get_map(config::get_map(settings, "player"), "kind_override");
    // Values that are not strings are passed over, because get<std::string>() throws on them.
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().is_string())
            order.overrides.insert(QString::fromStdString(it.key()),
                                   QString::fromStdString(it.value().get<std::string>()));
    order.folder = config::get_text(order.st, "folder");
    if (order.folder.isEmpty()) order.folder = default_folder();
    // Both files share one stem, so the same title and folder lead to the same paths on each run.
    const QString safe = file_stem(config::get_text(order.st, "title"));
    order.pdf_path = paths::join(order.folder, safe + QStringLiteral(".pdf"));
    order.web_path = paths::join(order.folder, safe + QStringLiteral(".html"));
    order.db_path = services_.db_path();

    info_->clear();
    go_->setEnabled(false);
    const Writers writers = writers_now();
    // Order and writers are captured by value, so the job reads neither widgets nor live settings,
    // and edits made in the form during a run do not reach it.
    auto* job = worker::make(services_, [order, writers](worker::Job& j) {
        const Tick tick = [&j](int n, int total, const QString& current) {
            j.tick(n, total, current);
        };
        return work(order, writers, tick, j.should_stop());
    });
    job_ = job;
    // The stop callback may be called after the job object is gone; the QPointer is null by then
    // and the call does nothing.
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        QStringLiteral("Making your songbook"), 100,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Big libraries make big books: 70,000 songs is over a thousand pages, so "
                       "it takes a minute."),
        [](qint64 n, qint64) { return QString::number(n) + QLatin1Char('%'); });
    // The signals are connected before start() so that no step or result can be missed. With
    // `this` as context, the connections end when the page is destroyed.
    connect(job, &worker::Job::step, this, [this](int n, int total, const QString& current) {
        activity_->step(n, total, current);
    });
    const QString folder = order.folder;
    job->on_done<Made>(this, [this, folder](const Made& made) { done(made, folder); });
    connect(job, &worker::Job::failed, this, [this](const QString& e) { failed(e); });
    job->start();
}

void SongbookPage::done(const Made& r, const QString& folder) {
    go_->setEnabled(true);
    // A stopped run comes through here and not through failed(), because work() returned normally.
    if (r.stopped) {
        activity_->finish(QStringLiteral("Stopped. Nothing was saved"), {}, {}, false);
        return;
    }
    std::vector<activity::Action> actions;
    for (const QString& p : r.made) {
        // The path is captured by value, as the action is used long after this loop has ended. The
        // folder button is added after the files, so it comes last.
        const bool is_pdf = p.endsWith(QStringLiteral(".pdf"));
        actions.emplace_back(
            is_pdf ? QStringLiteral("Open the PDF") : QStringLiteral("Open the web page"),
            [p] { stacktrace::guarded([&] { preview::launcher().open(paths::tidy(p)); }); });
    }
    actions.emplace_back(QStringLiteral("Open folder"),
                         [folder] { stacktrace::guarded([&] { activity::open_folder(folder); }); });
    activity_->finish(QStringLiteral("Songbook ready"), detail(r), std::move(actions));
}

void SongbookPage::failed(const QString& e) {
    // The button must be enabled here as well as in done(), or one failed run would leave it dead.
    // Long error text is cut to 300 characters for the panel.
    go_->setEnabled(true);
    activity_->finish(QStringLiteral("Couldn't make the songbook"), e.left(300), {}, false);
}

}  // namespace songbook_page
