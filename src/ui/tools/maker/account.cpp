/*
 * Runs the account box and the device link that connects an account. The stored key decides the
 * state: without one the box offers Connect, with one it shows the email and fetches the credits.
 * A link goes from connect_or_disconnect to link_started, which starts the poll timer, then
 * through poll_link to link_answered, which stores the key and shows the account. Network calls
 * run in jobs that work on copies of what they need, and their answers return through on_done. The
 * counters me_gen_ and link_gen_ mark the current fetch and the current link, so an answer
 * carrying an older number is dropped.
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

namespace maker_page {
namespace {

// What a look at the account brings back: its record (null when the service sent none), or why
// there is none.
struct MeFetched {
    std::optional<Json> me;
    QString err;
};

// What the start of a device link brings back: the service's answer, or why there is none.
struct LinkStarted {
    std::optional<Json> link;
    QString err;
};

}  // namespace

// ---- Account box and device link ---------------------------------------------------------------

void MakerPage::show_account(const Json* me) {
    const Json& settings = services_.settings().values();
    // An absent or non-object entry becomes an empty object, so the email lookup below has an
    // object to read in either case.
    const Json studio_map = settings.contains("studio") && settings["studio"].is_object()
                                ? settings["studio"]
                                : Json::object();
    const QString email = text_field(studio_map, "email");
    // No key means not connected, whatever email the settings hold. Make it is switched off here
    // and comes back in the connected branch below.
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
    // A null pointer means the record is not known yet: the ellipsis holds the place while
    // fetch_me gets it. This cannot loop, because fetch_me calls back here with a record or goes
    // to me_failed.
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

// A failed fetch does not disconnect: the key stays and the box still says connected, with the
// reason in italics below. Clearing the credits removes the ellipsis show_account left there.
// Email and reason are escaped because the label is rich text.
void MakerPage::me_failed(const QString& err) {
    const Json& settings = services_.settings().values();
    QString email;
    if (settings.contains("studio")) email = text_field(settings["studio"], "email");
    credits_->clear();
    acct_text_->setText(QStringLiteral("\u2713 Connected as <b>") + esc(email) +
                        QStringLiteral("</b><br><i>") + esc(err) + QStringLiteral("</i>"));
}

// Callers check that there is a key first. Key and address are copied into the job, so it reads
// neither the page nor the settings from its own thread.
void MakerPage::fetch_me() {
    const std::string k = key().toStdString();
    const std::string base = studio::CLOUD();
    // Each fetch takes a new number. With two under way, numbered 4 and 5, the answer to 4 finds
    // me_gen_ at 5 and is ignored, even when it arrives last.
    const int gen = ++me_gen_;
    worker::Job* job = track(worker::make(services_, [k, base](worker::Job& j) {
        MeFetched out;
        try {
            Json me = studio::Cloud(k, base, j.stop_flag()).me();
            // Only the record decides: an empty or null reply is a failed fetch.
            if (!me.is_null()) out.me = std::move(me);
        } catch (const studio::StudioError& e) {
            out.err = e.text();
        }
        return out;
    }));
    job->on_done<MeFetched>(this, [this, gen](const MeFetched& fetched) {
        stacktrace::guarded([&] {
            // A newer look, a disconnect or a new link has spoken since: this answer is old.
            if (gen != me_gen_) return;
            if (fetched.me)
                show_account(&*fetched.me);
            else
                me_failed(fetched.err);
        });
    });
    job->start();
}

// One button does both: a stored key makes the click a disconnect, no key starts a link. Answering
// no to the question leaves everything as it was.
void MakerPage::connect_or_disconnect() {
    const QString k = key();
    if (!k.isEmpty()) {
        if (!dialogs::current().ask(
                this, QStringLiteral("Disconnect?"),
                QStringLiteral(
                    "Stop making songs with this Velmora Studio account on this computer?")))
            return;
        // The service is told in the background and never reports a failure: the key goes
        // here at once either way.
        const std::string plain = k.toStdString();
        // The job gets its own copy of the key, since the stored one is gone before the job needs
        // to have run.
        const std::string base = studio::CLOUD();
        track(new worker::Job(services_, [plain, base](worker::Job& j) -> QVariant {
            studio::Cloud(plain, base, j.stop_flag()).disconnect();
            return {};
        }))->start();
        Json& settings = services_.settings().values();
        stacktrace::guarded([&] { studio::store_key(settings, QString()); });
        // Replacing the whole object also drops the email of the account.
        settings["studio"] = Json::object();
        save_settings();
        // Retires a fetch still under way. Without this its late failure would let me_failed write
        // "Connected as" over the disconnected box.
        ++me_gen_;
        show_account();
        return;
    }
    const QString device = QSysInfo::machineHostName() + QStringLiteral(" (Velmora Library)");
    const std::string base = studio::CLOUD();
    // The button stays off while the request runs, so a second click cannot start a rival link. It
    // comes back on an answer, an error or a failed job.
    conn_->setEnabled(false);
    const int gen = ++link_gen_;
    worker::Job* job = track(worker::make(services_, [device, base](worker::Job& j) {
        LinkStarted out;
        try {
            out.link = studio::link_start(device, base, j.stop_flag());
        } catch (const studio::StudioError& e) {
            out.err = e.text();
        }
        return out;
    }));
    job->on_done<LinkStarted>(this, [this, gen](const LinkStarted& started) {
        stacktrace::guarded([&] {
            if (gen != link_gen_) return;
            // Enabled before the answer is looked at, so one that makes link_started throw still
            // leaves the user a button to try again.
            conn_->setEnabled(true);
            if (!started.link) {
                dialogs::current().inform(this, QStringLiteral("Connect to Velmora Studio"),
                                          started.err, true);
                return;
            }
            link_started(*started.link);
        });
    });
    // Covers a job that ends without a result, where on_done would not switch the button back on.
    connect(job, &worker::Job::failed, this, [this, gen](const QString&) {
        if (gen == link_gen_) conn_->setEnabled(true);
    });
    job->start();
}

// Checks the answer before touching link_ or the timer, so a malformed one leaves no half-started
// link. The code goes on the page; the secret is kept for poll_link to send.
void MakerPage::link_started(const Json& reply) {
    if (!reply.is_object() || !reply.contains("url") || !reply.contains("code"))
        throw std::runtime_error("The Studio's link answer has no url or code.");
    Link link;
    link.url = text_field(reply, "url");
    link.code = text_field(reply, "code");
    link.secret = text_field(reply, "secret");
    // Without a numeric expires_in the limit stays as Link sets it. A fraction is cut off: 600.9
    // becomes 600.
    if (reply.contains("expires_in") && reply["expires_in"].is_number())
        link.limit = std::trunc(reply["expires_in"].get<double>());
    // The time allowed counts from the arrival of the answer, not from the click on Connect.
    link.started = now_();
    link_ = link;
    // A poll for an earlier link may have left this set. Its late answer returns at the generation
    // check without clearing it, which would block polling for the new link.
    polling_ = false;
    // The page the service names opens only when it is https; the code is shown either way,
    // and the box says the browser opened only when it was asked to and took the page.
    const bool safe = http::is_https(link.url.toStdString());
    const bool opened = safe && QDesktopServices::openUrl(QUrl(link.url));
    QString text =
        (opened ? QStringLiteral("Your browser opened <b>") : QStringLiteral("Open <b>")) +
        esc(studio_host()) +
        (opened ? QStringLiteral("</b>. Sign in if it asks")
                : QStringLiteral("</b> in your browser and sign in")) +
        QStringLiteral(", then click <b>Connect</b>.<br>Code: <b>") + esc(link.code) +
        QStringLiteral("</b>");
    // The link is offered for https addresses only, the same rule open_link applies when it is
    // clicked.
    if (safe)
        text +=
            QStringLiteral(" \u00b7 ") + anchor(link.url, QStringLiteral("Open the page again"));
    acct_text_->setText(text);
    // Connect stays off while the link waits; poll_link turns it on when time runs out,
    // link_answered on approval.
    conn_->setEnabled(false);
    poll_->start(2500);
}

void MakerPage::poll_link() {
    // One request at a time: when an answer takes 6 seconds, the ticks at 2.5 and 5 seconds in
    // between do nothing. The time limit is also looked at only once that request has ended.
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
    // Read, not raised: a poll belongs to the link already under way.
    const int gen = link_gen_;
    polling_ = true;
    worker::Job* job =
        track(worker::make(services_, [code, secret, base](worker::Job& j) -> std::optional<Json> {
            try {
                return studio::link_poll(code, secret, base, j.stop_flag());
            } catch (const studio::StudioError&) {
                return std::nullopt;  // not yet: the next tick asks again
            }
        }));
    job->on_done<std::optional<Json>>(this, [this, gen](const std::optional<Json>& answer) {
        stacktrace::guarded([&] {
            // Returns before polling_ is touched, because by now the flag may belong to the poll
            // of a newer link.
            if (gen != link_gen_ || !link_) return;
            polling_ = false;
            if (!answer) return;
            link_answered(*answer);
        });
    });
    // Without this a failed job would leave polling_ set, and each later tick would return at
    // once, the time limit unchecked.
    connect(job, &worker::Job::failed, this, [this, gen](const QString&) {
        if (gen == link_gen_) polling_ = false;
    });
    job->start();
}

void MakerPage::link_answered(const Json& r) {
    // Any other status leaves the timer running, so the question is asked again until approval or
    // the limit.
    if (text_field(r, "status") != QLatin1String("approved")) return;
    // The link is ended before the key is checked: an approval without a key throws, but by then
    // polling has stopped and Connect works again.
    poll_->stop();
    conn_->setEnabled(true);
    link_.reset();
    ++link_gen_;
    if (!r.contains("key") || !r["key"].is_string())
        throw std::runtime_error("The Studio's approval has no key.");
    Json& settings = services_.settings().values();
    // Starts from an empty object so nothing of an earlier account remains. This must come before
    // the email is written, or it would wipe it.
    settings["studio"] = Json::object();
    studio::store_key(settings, QString::fromStdString(r["key"].get<std::string>()));
    settings["studio"]["email"] = text_field(r, "email").toStdString();
    save_settings();
    // Called without a record, so the box shows the email at once and fetches the credits.
    show_account();
    // The user has just approved in the browser, so the window is brought back to the front.
    if (QWidget* top = window()) {
        top->raise();
        top->activateWindow();
    }
}

}  // namespace maker_page
