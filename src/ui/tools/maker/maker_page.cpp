/*
 * Builds the Make-karaoke page and holds its shared helpers: cleaning titles into file names,
 * wording the credits, choosing the output folder, reading the key and tracking jobs. The
 * constructor creates the account box and the song form, then the job list and the stopped poll
 * timer, and fills in the account last, because that writes to widgets from both boxes. Jobs
 * started by the page go through track, which lets running count them and the destructor stop
 * them. Slots run their work inside stacktrace::guarded.
 */
#include "ui/tools/maker/maker_page.h"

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

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/base/stacktrace.h"
#include "core/library/db.h"
#include "core/library/names.h"
#include "core/moves/journal.h"
#include "core/net/http.h"
#include "core/net/studio.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/maker/maker_card.h"
#include "ui/tools/maker/parts.h"
#include "ui/widgets/bars.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"

namespace maker_page {

namespace {

// Windows reserves these names whatever ending follows, so only the part before the first dot is
// compared: "con.txt" and "CON .mp4" match, "Console" does not.
bool is_device_name(const QString& name) {
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QString first = name.section(QLatin1Char('.'), 0, 0).trimmed();
    return device.match(first).hasMatch();
}

// Windows does not keep dots and spaces at the end of a name, so "Song. . " becomes "Song".
QString trim_end_dots(QString s) {
    while (!s.isEmpty() && (s.back() == QLatin1Char('.') || s.back().isSpace())) s.chop(1);
    return s;
}

}  // namespace

// Turns a title into a usable file name, never an empty one. Forbidden and control characters are
// dropped, not replaced: "AC/DC: Live?" becomes "ACDC Live".
QString clean_name(const QString& title) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString out;
    out.reserve(title.size());
    for (const QChar ch : title) {
        if (forbidden.contains(ch) || ch.category() == QChar::Other_Control) continue;
        out += ch;
    }
    out = trim_end_dots(out.trimmed());
    // The length counts UTF-16 units, so the cut can fall inside a character made of two. The lone
    // first half is then removed, leaving 149. The cut can also expose a space or dot at the end,
    // hence the second trim.
    if (out.size() > 150) {
        out.truncate(150);
        if (out.back().isHighSurrogate()) out.chop(1);
        out = trim_end_dots(out);
    }
    if (out.isEmpty()) return QStringLiteral("Karaoke");
    // The prefix breaks the match: "nul.mp3" becomes "_nul.mp3".
    if (is_device_name(out)) out.prepend(QLatin1Char('_'));
    return out;
}

// Unlimited plans are tested first and show an infinity sign without a count. A record with no
// count gives an empty text, so the label shows nothing rather than a zero.
QString credits_text(const Json& me) {
    if (studio::unlimited(me)) return QStringLiteral("\U0001F39F \u221E");
    const auto n = studio::credits_of(me);
    if (!n) return {};
    // %g leaves out needless decimals: 12.0 shows as 12, 2.5 as 2.5.
    return QStringLiteral("\U0001F39F ") + QString::asprintf("%g", n->get<double>());
}

QUrl lyrics_url(const QString& words) {
    // Encoding the words keeps characters such as & and # inside the query: "A & B" becomes
    // "A%20%26%20B%20lyrics". Unencoded, the & would end the search text early.
    const QByteArray q = (words + QStringLiteral(" lyrics")).toUtf8().toPercentEncoding();
    return QUrl(QStringLiteral("https://duckduckgo.com/?q=") + QString::fromLatin1(q));
}

QString out_folder_of(const Json& settings) {
    // Every level is checked before it is read, so settings with a missing, empty or wrongly typed
    // list fall through to the Music folder under home. With "D:/Music" first in the list the
    // result is "D:/Music/Made with Velmora".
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
    // QUrl gives -1 when the address names no port, so a plain address shows its host alone and
    // one with port 8000 shows "host:8000".
    return base.port() > 0 ? base.host() + QLatin1Char(':') + QString::number(base.port())
                           : base.host();
}

// ---- Construction ----------------------------------------------------------------------------

MakerPage::MakerPage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell), now_(steady_now) {
    auto* lay = new QVBoxLayout(this);

    heading::add(lay, kTitle);
    lay->addWidget(account_box());
    lay->addWidget(song_form());

    // The tip line; its link takes the look's link colour.
    const QString studio_page = QString::fromStdString(studio::CLOUD()) + QStringLiteral("/studio");
    // The label is rich text, so both the address and the shown host are escaped before they go
    // into the markup.
    tip_ = new QLabel(
        QStringLiteral("\u2728 Fine tuning and customization (lyric timing, colors, fonts, "
                       "backgrounds) available at <a href='%1'>%2</a>")
            .arg(esc(studio_page), esc(studio_host() + QStringLiteral("/studio"))));
    tip_->setObjectName(QStringLiteral("muted"));
    tip_->setTextFormat(Qt::RichText);
    tip_->setWordWrap(true);
    connect(tip_, &QLabel::linkActivated, this,
            [this](const QString& url) { stacktrace::guarded([&] { open_link(url); }); });
    lay->addWidget(tip_);

    // Connected after song_form has run, because that is where song_ is created.
    connect(song_, &QLineEdit::textChanged, this,
            [this](const QString& t) { stacktrace::guarded([&] { song_changed(t); }); });

    // The job list, newest card on top.
    auto* holder = new QWidget;
    jobs_box_ = new QVBoxLayout(holder);
    // The stretch takes the spare height, so cards placed above it stay packed at the top.
    jobs_box_->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(holder);
    lay->addWidget(scroll, 1);

    // Created but not started: link_started starts it, and poll_link or link_answered stops it.
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, [this] { stacktrace::guarded([&] { poll_link(); }); });

    setAcceptDrops(true);
    // Must follow account_box and song_form: it writes to acct_text_, credits_ and conn_ from the
    // first and go_ from the second. With a key stored it also starts the first fetch of the
    // credits.
    show_account();
    out_folder();
}

// The account box: who is connected, the credits, Buy and Connect.
QFrame* MakerPage::account_box() {
    acct_ = new QFrame;
    acct_->setObjectName(QStringLiteral("upbox"));
    auto* box = new QHBoxLayout(acct_);
    acct_text_ = new QLabel;
    acct_text_->setObjectName(QStringLiteral("acct_text"));
    acct_text_->setWordWrap(true);
    // Whatever is put in this label is read as markup, so names and messages from outside have to
    // go through esc first.
    acct_text_->setTextFormat(Qt::RichText);
    connect(acct_text_, &QLabel::linkActivated, this,
            [this](const QString& url) { stacktrace::guarded([&] { open_link(url); }); });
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
        // The address is captured by value, because the loop's own variables are gone by the time
        // an entry is chosen.
        connect(buy_menu_->addAction(QStringLiteral("Buy ") + label), &QAction::triggered, this,
                [address] { QDesktopServices::openUrl(address); });
    }
    // With a menu set, a click on the button opens the menu, so the button itself needs no clicked
    // handler.
    buy_->setMenu(buy_menu_);
    box->addWidget(buy_);
    // The label is only a starting value: show_account switches it between Connect and Disconnect,
    // while connect_or_disconnect decides by the key and not by the text.
    conn_ = new QPushButton(QStringLiteral("Connect"));
    conn_->setObjectName(QStringLiteral("conn"));
    connect(conn_, &QPushButton::clicked, this,
            [this] { stacktrace::guarded([&] { connect_or_disconnect(); }); });
    box->addWidget(conn_);
    return acct_;
}

// The form for one song: the file, its name, the lyrics and Make it.
QFrame* MakerPage::song_form() {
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
    connect(choose, &QPushButton::clicked, this, [this] { stacktrace::guarded([&] { pick(); }); });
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
    // Pasted lyrics are greyed out, not deleted, so unticking the box brings them back as they
    // were.
    connect(by_ear_, &QCheckBox::toggled, this, [this](bool on) { lyrics_->setEnabled(!on); });
    fl->addWidget(lyrics_);
    auto* act = new QHBoxLayout;
    lyr_b_ = new QPushButton(QStringLiteral("Find the lyrics online"));
    lyr_b_->setObjectName(QStringLiteral("lyr_b"));
    connect(lyr_b_, &QPushButton::clicked, this,
            [this] { stacktrace::guarded([&] { find_lyrics(); }); });
    act->addWidget(lyr_b_);
    out_lbl_ = new QLabel;
    out_lbl_->setObjectName(QStringLiteral("muted"));
    out_lbl_->setTextFormat(Qt::PlainText);
    // The folder's path can be long: it wraps in the room the buttons leave, never widening
    // the window.
    out_lbl_->setWordWrap(true);
    out_lbl_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Ignored makes the layout disregard the width the text asks for; the stretch of 1 below then
    // gives the label what the buttons leave.
    out_lbl_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    act->addWidget(out_lbl_, 1);
    // show_account decides whether this can be clicked: off without a key, on with one.
    go_ = new QPushButton(QStringLiteral("Make it"));
    go_->setObjectName(QStringLiteral("primary"));
    connect(go_, &QPushButton::clicked, this, [this] { stacktrace::guarded([&] { make(); }); });
    act->addWidget(go_);
    fl->addLayout(act);
    return form;
}

MakerPage::~MakerPage() {
    // The jobs belong to the shell's registry and outlive the page: each is stopped hard, so its
    // transfer ends and its working file goes; their ends no longer reach this page.
    for (const QPointer<worker::Job>& job : jobs_)
        if (job) job->stop();
}

// Wrap every job the page starts in this. Pointers whose job has been deleted have turned null and
// are cleared out first, so the list does not grow with each poll. The job is returned unstarted,
// so the caller can attach its handlers and then start it.
worker::Job* MakerPage::track(worker::Job* job) {
    jobs_.removeAll(QPointer<worker::Job>());
    jobs_ << job;
    return job;
}

// Counts tracked jobs that still exist, account lookups and link polls included, not just videos
// being made.
int MakerPage::running() const {
    int n = 0;
    for (const QPointer<worker::Job>& job : jobs_)
        if (job) ++n;
    return n;
}

// Cards come in layout order, top to bottom. The stretch in the same layout has no widget, so the
// cast gives null and it is skipped.
QList<maker_card::JobCard*> MakerPage::cards() const {
    QList<maker_card::JobCard*> out;
    for (int i = 0; i < jobs_box_->count(); ++i)
        if (auto* card = qobject_cast<maker_card::JobCard*>(jobs_box_->itemAt(i)->widget()))
            out << card;
    return out;
}

// Reading the key can change the settings, which is why they are not const here and why a copy is
// taken first. Comparing with that copy avoids a write to disk on each call, and this runs
// whenever the page is shown.
QString MakerPage::key() {
    Json& settings = services_.settings().values();
    const Json before = settings.contains("studio") ? settings["studio"] : Json();
    const QString k = studio::load_key(settings);
    // A plain key found in the settings is kept protected from now on.
    if (settings.contains("studio") && settings["studio"] != before) save_settings();
    return k;
}

// Writes out what the callers have already changed in memory, so it comes after their edits.
void MakerPage::save_settings() {
    stacktrace::guarded([&] { services_.settings().save(); });
}

// Also serves the tip line. An address that is not https is ignored without a message.
void MakerPage::open_link(const QString& url) {
    // Links in the account box may come from the service: only https ones open.
    if (http::is_https(url.toStdString())) QDesktopServices::openUrl(QUrl(url));
}

void MakerPage::showEvent(QShowEvent* event) {
    stacktrace::guarded([&] {
        // Credits may have changed while the page was hidden, so each showing asks again; without
        // a key no request is made. If the constructor's fetch is still running, fetch_me's
        // counter lets the newer one win.
        if (!key().isEmpty()) fetch_me();
    });
    QWidget::showEvent(event);
}

}  // namespace maker_page
