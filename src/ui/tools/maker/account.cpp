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
#include <iostream>

#include "core/base/fsops.h"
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
#include "ui/widgets/preview.h"

namespace maker_page {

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
    const int gen = ++me_gen_;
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
    connect(job, &worker::Job::done, this, [this, gen](const QVariant& v) {
        guarded([&] {
            // A newer look, a disconnect or a new link has spoken since: this answer is old.
            if (gen != me_gen_) return;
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
        if (!dialogs::current().ask(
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
        ++me_gen_;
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
                dialogs::current().inform(this, QStringLiteral("Connect to Velmora Studio"),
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

}  // namespace maker_page
