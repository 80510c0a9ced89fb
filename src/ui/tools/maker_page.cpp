#include "ui/tools/maker_page.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShowEvent>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <iostream>

#include "core/base/fsops.h"
#include "core/base/stacktrace.h"
#include "core/library/db.h"
#include "core/library/names.h"
#include "core/moves/journal.h"
#include "core/net/http.h"
#include "core/net/studio.h"
#include "ui/pages/dialogs.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/maker_card.h"
#include "ui/widgets/bars.h"
#include "ui/widgets/preview.h"

namespace maker_page {

using config::Json;

namespace {

const QString kTitle = QStringLiteral("Make karaoke");

double steady_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString stem_of(const QString& text) {
    const qsizetype cut =
        std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    const QString last = text.mid(cut + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? last.left(dot) : last;
}

QString esc(const QString& s) { return s.toHtmlEscaped(); }

// A link in the account box, in the accent unless that would not stand out in this look.
QString anchor(const QString& url, const QString& text) {
    return QStringLiteral("<a style='color:") + bars::readable(QStringLiteral("#f2a33a")).name() +
           QStringLiteral("' href='") + esc(url) + QStringLiteral("'>") + text +
           QStringLiteral("</a>");
}

QString text_field(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// Where the thousandths and the status of a make travel in one progress line.
QString progress_line(double frac, const QString& text) {
    const int n = static_cast<int>(std::clamp(frac, 0.0, 1.0) * 1000.0);
    return QString::number(n) + QLatin1Char(' ') + text;
}

void log_failure(const std::exception& e) {
    std::cerr << stacktrace::report(e).toStdString() << std::endl;
}

// Runs a slot's body; an error ends only that action and goes to the log.
template <typename Fn>
void guarded(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        log_failure(e);
    }
}

bool is_device_name(const QString& name) {
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QString first = name.section(QLatin1Char('.'), 0, 0).trimmed();
    return device.match(first).hasMatch();
}

QString trim_end_dots(QString s) {
    while (!s.isEmpty() && (s.back() == QLatin1Char('.') || s.back().isSpace())) s.chop(1);
    return s;
}

}  // namespace

QString clean_name(const QString& title) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString out;
    out.reserve(title.size());
    for (const QChar ch : title) {
        if (forbidden.contains(ch) || ch.category() == QChar::Other_Control) continue;
        out += ch;
    }
    out = trim_end_dots(out.trimmed());
    if (out.size() > 150) {
        out.truncate(150);
        if (out.back().isHighSurrogate()) out.chop(1);
        out = trim_end_dots(out);
    }
    if (out.isEmpty()) return QStringLiteral("Karaoke");
    if (is_device_name(out)) out.prepend(QLatin1Char('_'));
    return out;
}

QString credits_text(const Json& me) {
    if (studio::unlimited(me)) return QStringLiteral("\U0001F39F \u221E");
    const auto n = studio::credits_of(me);
    if (!n) return {};
    return QStringLiteral("\U0001F39F ") + QString::asprintf("%g", n->get<double>());
}

QUrl lyrics_url(const QString& words) {
    const QByteArray q = (words + QStringLiteral(" lyrics")).toUtf8().toPercentEncoding();
    return QUrl(QStringLiteral("https://duckduckgo.com/?q=") + QString::fromLatin1(q));
}

QString out_folder_of(const Json& settings) {
    if (settings.is_object() && settings.contains("library_folders") &&
        settings["library_folders"].is_array() && !settings["library_folders"].empty() &&
        settings["library_folders"][0].is_string()) {
        const QString first =
            QString::fromStdString(settings["library_folders"][0].get<std::string>());
        return QDir(first).filePath(QStringLiteral("Made with Velmora"));
    }
    return QDir(QDir::homePath()).filePath(QStringLiteral("Music/Made with Velmora"));
}

QString studio_host() {
    const QUrl base(QString::fromStdString(studio::CLOUD()));
    return base.port() > 0 ? base.host() + QLatin1Char(':') + QString::number(base.port())
                           : base.host();
}

// ---- Construction ----------------------------------------------------------------------------

MakerPage::MakerPage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell), now_(steady_now) {
    auto* lay = new QVBoxLayout(this);

    auto* h1 = new QLabel(kTitle);
    h1->setObjectName(QStringLiteral("h1"));
    lay->addWidget(h1);

    // The account box.
    acct_ = new QFrame;
    acct_->setObjectName(QStringLiteral("upbox"));
    auto* box = new QHBoxLayout(acct_);
    acct_text_ = new QLabel;
    acct_text_->setObjectName(QStringLiteral("acct_text"));
    acct_text_->setWordWrap(true);
    acct_text_->setTextFormat(Qt::RichText);
    connect(acct_text_, &QLabel::linkActivated, this,
            [this](const QString& url) { guarded([&] { open_link(url); }); });
    box->addWidget(acct_text_, 1);
    credits_ = new QLabel;
    credits_->setObjectName(QStringLiteral("score"));
    credits_->setStyleSheet(QStringLiteral("font-size: 30px;"));
    credits_->setTextFormat(Qt::PlainText);
    box->addWidget(credits_);
    buy_ = new QPushButton(QStringLiteral("Buy credits"));
    buy_->setObjectName(QStringLiteral("primary"));
    buy_menu_ = new QMenu(buy_);
    connect(buy_menu_->addAction(QStringLiteral("See all credit packages\u2026")),
            &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromStdString(studio::BUY_URL()))); });
    buy_menu_->addSeparator();
    for (const auto& [label, url] : studio::PACKS()) {
        const QUrl address(QString::fromStdString(url));
        connect(buy_menu_->addAction(QStringLiteral("Buy ") + label), &QAction::triggered, this,
                [address] { QDesktopServices::openUrl(address); });
    }
    buy_->setMenu(buy_menu_);
    box->addWidget(buy_);
    conn_ = new QPushButton(QStringLiteral("Connect"));
    conn_->setObjectName(QStringLiteral("conn"));
    connect(conn_, &QPushButton::clicked, this,
            [this] { guarded([&] { connect_or_disconnect(); }); });
    box->addWidget(conn_);
    lay->addWidget(acct_);

    // The form for one song.
    auto* form = new QFrame;
    auto* fl = new QVBoxLayout(form);
    fl->setContentsMargins(0, 8, 0, 0);
    auto* song_row = new QHBoxLayout;
    song_ = new QLineEdit;
    song_->setObjectName(QStringLiteral("song"));
    song_->setPlaceholderText(
        QStringLiteral("Pick a song (MP3, M4A, WAV, FLAC or a music video), or drag one here"));
    song_->setAcceptDrops(true);
    song_row->addWidget(song_, 1);
    auto* choose = new QPushButton(QStringLiteral("Choose song\u2026"));
    choose->setObjectName(QStringLiteral("choose"));
    connect(choose, &QPushButton::clicked, this, [this] { guarded([&] { pick(); }); });
    song_row->addWidget(choose);
    fl->addLayout(song_row);
    auto* name_row = new QHBoxLayout;
    name_row->addWidget(new QLabel(QStringLiteral("Name")));
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("name"));
    name_->setPlaceholderText(QStringLiteral("Artist - Title (filled in from the file name)"));
    name_row->addWidget(name_, 1);
    fl->addLayout(name_row);
    by_ear_ = new QCheckBox(QStringLiteral("Write the lyrics down by ear (no need to paste them)"));
    by_ear_->setObjectName(QStringLiteral("by_ear"));
    fl->addWidget(by_ear_);
    lyrics_ = new QPlainTextEdit;
    lyrics_->setObjectName(QStringLiteral("lyrics"));
    lyrics_->setPlaceholderText(
        QStringLiteral("Paste the lyrics here (best results), one line per sung line"));
    lyrics_->setMaximumHeight(130);
    connect(by_ear_, &QCheckBox::toggled, this, [this](bool on) { lyrics_->setEnabled(!on); });
    fl->addWidget(lyrics_);
    auto* act = new QHBoxLayout;
    lyr_b_ = new QPushButton(QStringLiteral("Find the lyrics online"));
    lyr_b_->setObjectName(QStringLiteral("lyr_b"));
    connect(lyr_b_, &QPushButton::clicked, this, [this] { guarded([&] { find_lyrics(); }); });
    act->addWidget(lyr_b_);
    act->addStretch();
    out_lbl_ = new QLabel;
    out_lbl_->setObjectName(QStringLiteral("muted"));
    out_lbl_->setTextFormat(Qt::PlainText);
    act->addWidget(out_lbl_);
    go_ = new QPushButton(QStringLiteral("Make it"));
    go_->setObjectName(QStringLiteral("primary"));
    connect(go_, &QPushButton::clicked, this, [this] { guarded([&] { make(); }); });
    act->addWidget(go_);
    fl->addLayout(act);
    lay->addWidget(form);

    // The tip line; its link keeps the gold in every look.
    const QString studio_page = QString::fromStdString(studio::CLOUD()) + QStringLiteral("/studio");
    tip_ = new QLabel(
        QStringLiteral("\u2728 Fine tuning and customization (lyric timing, colors, fonts, "
                       "backgrounds) available at <a style='color:#f2a33a' href='%1'>%2</a>")
            .arg(esc(studio_page), esc(studio_host() + QStringLiteral("/studio"))));
    tip_->setObjectName(QStringLiteral("muted"));
    tip_->setTextFormat(Qt::RichText);
    tip_->setWordWrap(true);
    connect(tip_, &QLabel::linkActivated, this,
            [this](const QString& url) { guarded([&] { open_link(url); }); });
    lay->addWidget(tip_);

    connect(song_, &QLineEdit::textChanged, this,
            [this](const QString& t) { guarded([&] { song_changed(t); }); });

    // The job list, newest card on top.
    auto* holder = new QWidget;
    jobs_box_ = new QVBoxLayout(holder);
    jobs_box_->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(holder);
    lay->addWidget(scroll, 1);

    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, [this] { guarded([&] { poll_link(); }); });

    setAcceptDrops(true);
    show_account();
    out_folder();
}

MakerPage::~MakerPage() {
    // The jobs belong to the shell's registry and outlive the page: each is stopped hard, so its
    // transfer ends and its working file goes; their ends no longer reach this page.
    for (const QPointer<worker::Job>& job : jobs_)
        if (job) job->stop();
}

worker::Job* MakerPage::start_job(std::function<QVariant(worker::Job&)> work) {
    auto* job = new worker::Job(services_, std::move(work));
    jobs_.removeAll(QPointer<worker::Job>());
    jobs_ << job;
    return job;
}

int MakerPage::running() const {
    int n = 0;
    for (const QPointer<worker::Job>& job : jobs_)
        if (job) ++n;
    return n;
}

QList<maker_card::JobCard*> MakerPage::cards() const {
    QList<maker_card::JobCard*> out;
    for (int i = 0; i < jobs_box_->count(); ++i)
        if (auto* card = qobject_cast<maker_card::JobCard*>(jobs_box_->itemAt(i)->widget()))
            out << card;
    return out;
}

QString MakerPage::key() {
    Json& settings = services_.settings().values();
    const Json before = settings.contains("studio") ? settings["studio"] : Json();
    const QString k = studio::load_key(settings);
    // A plain key found in the settings is kept protected from now on.
    if (settings.contains("studio") && settings["studio"] != before) save_settings();
    return k;
}

void MakerPage::save_settings() {
    try {
        services_.settings().save();
    } catch (const std::exception& e) {
        log_failure(e);
    }
}

void MakerPage::open_link(const QString& url) {
    // Links in the account box may come from the service: only https ones open.
    if (http::is_https(url.toStdString())) QDesktopServices::openUrl(QUrl(url));
}

void MakerPage::showEvent(QShowEvent* event) {
    guarded([&] {
        if (!key().isEmpty()) fetch_me();
    });
    QWidget::showEvent(event);
}

// ---- Account box and device link ---------------------------------------------------------------

void MakerPage::show_account(const Json* me) {
    const Json& settings = services_.settings().values();
    const Json studio_map = settings.contains("studio") && settings["studio"].is_object()
                                ? settings["studio"]
                                : Json::object();
    const QString email = text_field(studio_map, "email");
    if (key().isEmpty()) {
        acct_text_->setText(
            QStringLiteral("<b>Connect your Velmora Studio account</b> to turn any song into a "
                           "karaoke video. Songs use your account's credits, the same as the "
                           "website.<br>No account yet? %1.")
                .arg(anchor(QString::fromStdString(studio::CLOUD()) + QStringLiteral("/studio"),
                            QStringLiteral("Try Velmora Studio"))));
        credits_->clear();
        conn_->setText(QStringLiteral("Connect"));
        go_->setEnabled(false);
        return;
    }
    conn_->setText(QStringLiteral("Disconnect"));
    go_->setEnabled(true);
    acct_text_->setText(QStringLiteral("\u2713 Connected as <b>") + esc(email) +
                        QStringLiteral("</b>"));
    if (!me) {
        credits_->setText(QStringLiteral("\u2026"));
        fetch_me();
        return;
    }
    if (studio::unlimited(*me)) {
        credits_->setText(credits_text(*me));
        credits_->setToolTip(QStringLiteral("Lifetime plan: making songs doesn't use credits"));
    } else {
        credits_->setText(credits_text(*me));
        credits_->setToolTip(QStringLiteral("Song credits left on your Velmora Studio account"));
    }
}

void MakerPage::me_failed(const QString& err) {
    const Json& settings = services_.settings().values();
    QString email;
    if (settings.contains("studio")) email = text_field(settings["studio"], "email");
    credits_->clear();
    acct_text_->setText(QStringLiteral("\u2713 Connected as <b>") + esc(email) +
                        QStringLiteral("</b><br><i>") + esc(err) + QStringLiteral("</i>"));
}

void MakerPage::fetch_me() {
    const std::string k = key().toStdString();
    const std::string base = studio::CLOUD();
    worker::Job* job = start_job([k, base](worker::Job& j) -> QVariant {
        QVariantMap out;
        try {
            const Json me = studio::Cloud(k, base, j.stop_flag()).me();
            out[QStringLiteral("me")] = QString::fromStdString(me.dump());
        } catch (const studio::StudioError& e) {
            out[QStringLiteral("err")] = e.text();
        }
        return out;
    });
    connect(job, &worker::Job::done, this, [this](const QVariant& v) {
        guarded([&] {
            const QVariantMap m = v.toMap();
            // Only the record decides: an empty or null reply is a failed fetch.
            std::optional<Json> me;
            if (m.contains(QStringLiteral("me"))) {
                Json j = config::parse_json(m.value(QStringLiteral("me")).toString().toStdString());
                if (!j.is_null()) me = std::move(j);
            }
            if (me)
                show_account(&*me);
            else
                me_failed(m.value(QStringLiteral("err")).toString());
        });
    });
    job->start();
}

void MakerPage::connect_or_disconnect() {
    const QString k = key();
    if (!k.isEmpty()) {
        if (!pages::dialogs().ask(
                this, QStringLiteral("Disconnect?"),
                QStringLiteral(
                    "Stop making songs with this Velmora Studio account on this computer?")))
            return;
        // The service is told in the background and never reports a failure: the key goes
        // here at once either way.
        const std::string plain = k.toStdString();
        const std::string base = studio::CLOUD();
        start_job([plain, base](worker::Job& j) -> QVariant {
            studio::Cloud(plain, base, j.stop_flag()).disconnect();
            return {};
        })->start();
        Json& settings = services_.settings().values();
        try {
            studio::store_key(settings, QString());
        } catch (const std::exception& e) {
            log_failure(e);
        }
        settings["studio"] = Json::object();
        save_settings();
        show_account();
        return;
    }
    const QString device = QSysInfo::machineHostName() + QStringLiteral(" (Velmora Library)");
    const std::string base = studio::CLOUD();
    conn_->setEnabled(false);
    const int gen = ++link_gen_;
    worker::Job* job = start_job([device, base](worker::Job& j) -> QVariant {
        QVariantMap out;
        try {
            out[QStringLiteral("link")] =
                QString::fromStdString(studio::link_start(device, base, j.stop_flag()).dump());
        } catch (const studio::StudioError& e) {
            out[QStringLiteral("err")] = e.text();
        }
        return out;
    });
    connect(job, &worker::Job::done, this, [this, gen](const QVariant& v) {
        guarded([&] {
            if (gen != link_gen_) return;
            const QVariantMap m = v.toMap();
            if (!m.contains(QStringLiteral("link"))) {
                conn_->setEnabled(true);
                pages::dialogs().inform(this, QStringLiteral("Connect to Velmora Studio"),
                                        m.value(QStringLiteral("err")).toString(), true);
                return;
            }
            conn_->setEnabled(true);
            link_started(
                config::parse_json(m.value(QStringLiteral("link")).toString().toStdString()));
        });
    });
    connect(job, &worker::Job::failed, this, [this, gen](const QString&) {
        if (gen == link_gen_) conn_->setEnabled(true);
    });
    job->start();
}

void MakerPage::link_started(const Json& reply) {
    if (!reply.is_object() || !reply.contains("url") || !reply.contains("code"))
        throw std::runtime_error("The Studio's link answer has no url or code.");
    Link link;
    link.url = text_field(reply, "url");
    link.code = text_field(reply, "code");
    link.secret = text_field(reply, "secret");
    if (reply.contains("expires_in") && reply["expires_in"].is_number())
        link.limit = std::trunc(reply["expires_in"].get<double>());
    link.started = now_();
    link_ = link;
    polling_ = false;
    // The page the service names opens only when it is https; the code is shown either way.
    const bool safe = http::is_https(link.url.toStdString());
    if (safe) QDesktopServices::openUrl(QUrl(link.url));
    QString text =
        QStringLiteral("Your browser opened <b>") + esc(studio_host()) +
        QStringLiteral("</b>. Sign in if it asks, then click <b>Connect</b>.<br>Code: <b>") +
        esc(link.code) + QStringLiteral("</b>");
    if (safe)
        text +=
            QStringLiteral(" \u00b7 ") + anchor(link.url, QStringLiteral("Open the page again"));
    acct_text_->setText(text);
    conn_->setEnabled(false);
    poll_->start(2500);
}

void MakerPage::poll_link() {
    if (!link_ || polling_) return;
    // The limit is on a steady clock: a change of the computer's time never stretches it.
    if (now_() - link_->started > link_->limit) {
        poll_->stop();
        conn_->setEnabled(true);
        acct_text_->setText(
            QStringLiteral("That took too long and the code ran out. Click <b>Connect</b> to try "
                           "again."));
        return;
    }
    const QString code = link_->code;
    const QString secret = link_->secret;
    const std::string base = studio::CLOUD();
    const int gen = link_gen_;
    polling_ = true;
    worker::Job* job = start_job([code, secret, base](worker::Job& j) -> QVariant {
        try {
            return QString::fromStdString(
                studio::link_poll(code, secret, base, j.stop_flag()).dump());
        } catch (const studio::StudioError&) {
            return {};  // not yet: the next tick asks again
        }
    });
    connect(job, &worker::Job::done, this, [this, gen](const QVariant& v) {
        guarded([&] {
            if (gen != link_gen_ || !link_) return;
            polling_ = false;
            if (!v.isValid()) return;
            link_answered(config::parse_json(v.toString().toStdString()));
        });
    });
    connect(job, &worker::Job::failed, this, [this, gen](const QString&) {
        if (gen == link_gen_) polling_ = false;
    });
    job->start();
}

void MakerPage::link_answered(const Json& r) {
    if (text_field(r, "status") != QLatin1String("approved")) return;
    poll_->stop();
    conn_->setEnabled(true);
    link_.reset();
    ++link_gen_;
    if (!r.contains("key") || !r["key"].is_string())
        throw std::runtime_error("The Studio's approval has no key.");
    Json& settings = services_.settings().values();
    settings["studio"] = Json::object();
    studio::store_key(settings, QString::fromStdString(r["key"].get<std::string>()));
    settings["studio"]["email"] = text_field(r, "email").toStdString();
    save_settings();
    show_account();
    if (QWidget* top = window()) {
        top->raise();
        top->activateWindow();
    }
}

// ---- Song input --------------------------------------------------------------------------------

void MakerPage::set_song(const QString& path) { song_->setText(preview::nice(path)); }

void MakerPage::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MakerPage::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            song_->setText(preview::nice(url.toLocalFile()));
            return;
        }
    }
}

void MakerPage::pick() {
    const QString path = pages::dialogs().open_file(
        this, QStringLiteral("Pick a song"), QString(),
        QStringLiteral("Songs and videos (*.mp3 *.m4a *.wav *.flac *.ogg *.aac *.mp4 *.m4v *.mov "
                       "*.mkv *.webm *.avi);;All files (*)"));
    if (!path.isEmpty()) song_->setText(preview::nice(path));
}

void MakerPage::song_changed(const QString& text) {
    const QString stem = stem_of(text);
    const names::Parsed p = names::parse(stem);
    if (!p.title.isEmpty())
        name_->setText(p.artist.isEmpty() ? p.title : p.artist + QStringLiteral(" - ") + p.title);
    else if (!stem.isEmpty())
        name_->setText(stem);
}

void MakerPage::find_lyrics() {
    QString words = name_->text().trimmed();
    if (words.isEmpty()) words = stem_of(song_->text());
    QDesktopServices::openUrl(lyrics_url(words));
}

QString MakerPage::out_folder() {
    out_ = out_folder_of(services_.settings().values());
    out_lbl_->setText(QStringLiteral("Saves to ") + preview::nice(out_));
    return out_;
}

// ---- Making ------------------------------------------------------------------------------------

void MakerPage::make() {
    const QString song = song_->text().trimmed();
    if (song.isEmpty() || !QFileInfo(song).isFile()) {
        pages::dialogs().inform(this, kTitle, QStringLiteral("Pick a song first."));
        return;
    }
    const QString lyrics = lyrics_->toPlainText().trimmed();
    const bool by_ear = by_ear_->isChecked();
    if (!by_ear && lyrics.isEmpty()) {
        pages::dialogs().inform(
            this, kTitle,
            QStringLiteral("Paste the lyrics, or tick \u201cWrite the lyrics down by ear\u201d."));
        return;
    }
    QString title = name_->text().trimmed();
    if (title.isEmpty()) title = QFileInfo(song).completeBaseName();

    const QString folder = out_folder();
    try {
        fsops::make_dirs(folder);
    } catch (const fsops::Error& e) {
        log_failure(e);
        pages::dialogs().inform(this, kTitle,
                                QStringLiteral("Can't make the folder %1: %2")
                                    .arg(preview::nice(folder), fsops::system_text(e.code())),
                                true);
        return;
    }

    // The destination: the first free name that no other make of this page holds, reserved at
    // once by its working file, so a bad name or folder fails before a credit is spent. The
    // working file is in the journal before it is made: a kill leaves nothing the next start
    // does not sweep.
    const QString base = QDir(folder).filePath(clean_name(title) + QStringLiteral(".mp4"));
    const QString db_path = services_.db_path();
    QString dest;
    QString reserved;
    for (int n = 1; dest.isEmpty(); ++n) {
        const QString candidate = n == 1 ? base : studio::numbered(base, n);
        if (in_use_.contains(candidate) || QFileInfo::exists(candidate)) continue;
        QFile working(candidate + QStringLiteral(".part"));
        if (working.exists() && n <= 10000) continue;
        try {
            journal::making(db::connect(db_path), working.fileName());
        } catch (const std::exception& e) {
            log_failure(e);
            pages::dialogs().inform(this, kTitle,
                                    QStringLiteral("Can't save a video as %1: %2")
                                        .arg(preview::nice(candidate), QString::fromUtf8(e.what())),
                                    true);
            return;
        }
        if (working.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            working.close();
            dest = candidate;
            reserved = working.fileName();
            continue;
        }
        try {
            journal::made(db::connect(db_path), working.fileName());
        } catch (const std::exception& e) {
            log_failure(e);
        }
        if (!working.exists() || n > 10000) {
            pages::dialogs().inform(this, kTitle,
                                    QStringLiteral("Can't save a video as %1: %2")
                                        .arg(preview::nice(candidate), working.errorString()),
                                    true);
            return;
        }
    }
    in_use_.insert(dest);

    const int id = ++next_id_;
    auto* card = new maker_card::JobCard(title);
    auto wait = std::make_shared<std::atomic<bool>>(false);
    auto* stop = new QPushButton(QStringLiteral("Stop waiting"));
    stop->setObjectName(QStringLiteral("stop_waiting"));
    connect(stop, &QPushButton::clicked, this, [wait] { *wait = true; });
    card->actions()->addWidget(stop);
    card->actions()->addStretch();
    jobs_box_->insertWidget(0, card);
    cards_.insert(id, card);
    waits_.insert(id, wait);

    const std::string k = key().toStdString();
    const std::string cloud_base = studio::CLOUD();
    song_->clear();
    name_->clear();
    lyrics_->clear();

    worker::Job* job = start_job([k, cloud_base, song, title, lyrics, by_ear, dest, reserved,
                                  db_path, wait](worker::Job& j) -> QVariant {
        // The working file goes whatever happens, a hard stop included, and then its record.
        struct Unreserve {
            QString path;
            QString db_path;
            ~Unreserve() {
                try {
                    fsops::remove_file(path);
                    journal::made(db::connect(db_path), path);
                } catch (const std::exception& e) {
                    log_failure(e);
                }
            }
        } unreserve{reserved, db_path};
        QVariantMap out;
        try {
            const studio::Cloud cloud(k, cloud_base, j.stop_flag());
            out[QStringLiteral("path")] = studio::make(
                cloud, song, title, by_ear ? QString() : lyrics, by_ear, dest,
                [&j](double f, const QString& text) { Q_EMIT j.progress(progress_line(f, text)); },
                [wait] { return wait->load(); }, studio::kMakeTimeout, &db::connect(db_path));
        } catch (const studio::StudioError& e) {
            out[QStringLiteral("err")] = e.text();
        } catch (const std::exception& e) {
            log_failure(e);
            out[QStringLiteral("err")] =
                QStringLiteral("Something went wrong (%1)").arg(stacktrace::type_name(e));
        }
        return out;
    });
    connect(job, &worker::Job::progress, this,
            [this, id](const QString& line) { guarded([&] { say(id, line); }); });
    connect(job, &worker::Job::done, this, [this, id, dest](const QVariant& v) {
        guarded([&] {
            in_use_.remove(dest);
            const QVariantMap m = v.toMap();
            end(id, m.value(QStringLiteral("path")).toString(),
                m.value(QStringLiteral("err")).toString());
        });
    });
    connect(job, &worker::Job::failed, this, [this, id, dest](const QString& message) {
        guarded([&] {
            in_use_.remove(dest);
            end(id, QString(),
                QStringLiteral("Something went wrong (%1)")
                    .arg(message.section(QLatin1Char(':'), 0, 0)));
        });
    });
    job->start();
}

void MakerPage::say(int id, const QString& line) {
    maker_card::JobCard* card = cards_.value(id);
    if (!card) return;
    const qsizetype gap = line.indexOf(QLatin1Char(' '));
    card->bar()->setValue(line.left(gap).toInt());
    card->text()->setText(line.mid(gap + 1));
}

void MakerPage::end(int id, const QString& path, const QString& err) {
    waits_.remove(id);
    maker_card::JobCard* card = cards_.take(id);
    if (card) {
        card->disc()->set_spin(false);
        while (QLayoutItem* item = card->actions()->takeAt(0)) {
            if (QWidget* w = item->widget()) w->deleteLater();
            delete item;
        }
        if (!path.isEmpty()) {
            card->disc()->set_done(true);
            card->bar()->setValue(1000);
            card->text()->setText(QStringLiteral("Ready \u2713  Saved to ") + preview::nice(path) +
                                  QStringLiteral("  \u00b7  fine-tune it any time at ") +
                                  studio_host() + QStringLiteral("/studio"));
            auto* play = new QPushButton(QStringLiteral("\u25B6 Play it"));
            play->setObjectName(QStringLiteral("play_it"));
            connect(play, &QPushButton::clicked, this,
                    [path] { guarded([&] { preview::play(path); }); });
            auto* show = new QPushButton(QStringLiteral("Show in folder"));
            show->setObjectName(QStringLiteral("show_in_folder"));
            connect(show, &QPushButton::clicked, this,
                    [path] { guarded([&] { preview::reveal(path); }); });
            card->actions()->addWidget(play);
            card->actions()->addWidget(show);
            card->actions()->addStretch();
        } else {
            card->text()->setText(QStringLiteral("\u26a0  ") + err);
        }
    }
    if (!path.isEmpty()) {
        services_.library().data_changed();
        shell_.notify(QStringLiteral("Velmora Library"),
                      QStringLiteral("Your karaoke song is ready: ") +
                          (card ? card->title()->text() : QFileInfo(path).completeBaseName()));
    }
    if (!key().isEmpty()) fetch_me();
}

}  // namespace maker_page
