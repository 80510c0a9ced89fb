#include "ui/shell/update_dialog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <set>

#include "core/base/error.h"
#include "core/base/stacktrace.h"
#include "core/library/db.h"
#include "core/net/updater.h"
#include "platform/installer.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "version.h"

namespace update_dialog {

namespace {

// What a download brings back: the installer's path, or that it was cancelled, or why it failed.
struct Downloaded {
    QString path;
    bool cancelled = false;
    std::optional<QString> error;
};

// How far the download is, in bytes; `total` is 0 while the server has not said.
struct DownloadedSoFar {
    std::int64_t done = 0;
    std::int64_t total = 0;
};

// The newest count of a download: written by its thread at every chunk, read by the dialog.
struct LatestCount {
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> total{0};
};

// How soon after the last report the dialog shows the newest count, so that a stream that pauses
// right after a report was held back does not leave the dialog behind.
constexpr int kTrailingMs = 200;

const QString kTitle = QStringLiteral("Check for updates");
const QString kDownloading = QStringLiteral("Downloading the update\u2026");

// The checkers whose answer has not been handled yet: nothing else holds them while their thread
// works. UI thread only.
std::set<std::shared_ptr<updater::UpdateChecker>>& alive() {
    static std::set<std::shared_ptr<updater::UpdateChecker>> checkers;
    return checkers;
}

bool g_under_way = false;  // an offer box or a download dialog is open; UI thread only

// Lets go of a checker whose answer has come, on a later turn of the event loop, never while its
// own signal is being delivered; it is deleted once its thread has let go of it too.
void release(updater::UpdateChecker* checker) {
    QTimer::singleShot(0, [checker] {
        for (auto it = alive().begin(); it != alive().end(); ++it) {
            if (it->get() != checker) continue;
            alive().erase(it);
            break;
        }
    });
}

QString version_text() { return QString::fromLatin1(version::VERSION); }

// The installer's expected size: a whole number of bytes, 0 when the feed gives none.
std::int64_t feed_size(const config::Json& info) {
    const auto it = info.find("size");
    if (it == info.end() || !it->is_number()) return 0;
    const double size = it->get<double>();
    return std::isfinite(size) && size > 0 ? static_cast<std::int64_t>(size) : 0;
}

// Bytes as whole megabytes of 1,000,000, a half going to the even neighbour.
QString megabytes(std::int64_t bytes) {
    return QString::number(std::nearbyint(static_cast<double>(bytes) / 1e6), 'f', 0);
}

bool default_offer(app::MainWindow& win, const QString& text, const QString& informative) {
    QMessageBox box(&win);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(QStringLiteral("Update ready"));
    box.setTextFormat(Qt::RichText);
    box.setText(text);
    box.setInformativeText(informative);
    QPushButton* now = box.addButton(QStringLiteral("Update now"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == now;
}

void default_start(app::MainWindow& win, const QString& path, const config::Json& info) {
    const auto check = platform::system_signature_check();
    updater::start_installer(
        path, info, updater::expected_publisher(win.services().settings().values()), *check);
}

// The download itself, on the job's thread: reports its bytes at most every 0.1 s and when it is
// complete, keeps the newest count in `latest` at every chunk, and ends at once when `abort` is
// set. The working file is on record in the journal of `db_path`.
Downloaded fetch(worker::Job& self, const config::Json& info, const std::atomic<bool>& abort,
                 LatestCount& latest, const QString& db_path) {
    Downloaded result;
    QElapsedTimer since;
    try {
        db::Connection& journal = db::connect(db_path);
        result.path = updater::download_installer(
            info,
            [&self, &since, &latest](std::int64_t done, std::int64_t total) {
                latest.total = total;
                latest.done = done;
                if (since.isValid() && since.elapsed() < 100 && (total <= 0 || done < total))
                    return;
                since.start();
                self.report(DownloadedSoFar{done, total});
            },
            [&self, &abort] { return abort.load() || self.stopped(); }, 30.0, QString(), &abort,
            &journal);
    } catch (const updater::Cancelled&) {
        result.cancelled = true;
    } catch (const core::Error& e) {
        result.error = e.text();
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

// The end of a download: closes the dialog, and for a verified installer waits until no other
// job runs, then starts it and quits.
void finish_download(QPointer<app::MainWindow> win, QPointer<QProgressDialog> dialog,
                     const Downloaded& result, const config::Json& info) {
    if (!win || !dialog) {
        g_under_way = false;
        return;
    }
    if (dialog->wasCanceled() || result.cancelled) {
        dialog->close();
        dialog->deleteLater();
        g_under_way = false;
        return;
    }
    if (result.error) {
        dialog->close();
        dialog->deleteLater();
        g_under_way = false;
        dialogs::current().inform(
            win, QStringLiteral("Update"),
            QStringLiteral("The update couldn't be downloaded.\n\n") + *result.error, true);
        return;
    }
    const QString path = result.path;
    // The installer replaces the program: it waits until no other job is at work.
    auto* wait = new QTimer(dialog);
    wait->setInterval(250);
    auto attempt = [win, dialog, wait, path, info] {
        stacktrace::guarded([&] {
            if (!win || !dialog) return;
            if (dialog->wasCanceled()) {
                wait->stop();
                dialog->deleteLater();
                g_under_way = false;
                return;
            }
            if (worker::running_jobs() > 0) {
                dialog->setLabelText(QStringLiteral(
                    "Waiting for the running tasks to finish before the update starts\u2026"));
                return;
            }
            wait->stop();
            dialog->close();
            dialog->deleteLater();
            g_under_way = false;
            try {
                if (seams().start_installer) {
                    seams().start_installer(path, info);
                } else {
                    default_start(*win, path, info);
                }
            } catch (const core::Error& e) {
                dialogs::current().inform(
                    win, QStringLiteral("Update"),
                    QStringLiteral("The installer couldn't be started.\n\n") + e.text(), true);
                return;
            } catch (const std::exception& e) {
                dialogs::current().inform(win, QStringLiteral("Update"),
                                          QStringLiteral("The installer couldn't be started.\n\n") +
                                              QString::fromUtf8(e.what()),
                                          true);
                return;
            }
            if (seams().quit) {
                seams().quit();
            } else {
                QCoreApplication::quit();
            }
        });
    };
    QObject::connect(wait, &QTimer::timeout, dialog, attempt);
    wait->start();
    QTimer::singleShot(0, dialog, attempt);
}

}  // namespace

Seams& seams() {
    static Seams s;
    return s;
}

bool under_way() { return g_under_way; }

QString esc(const config::Json& value) {
    QString text;
    if (value.is_string()) {
        text = QString::fromStdString(value.get<std::string>());
    } else if (value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
               (value.is_number() && value.get<double>() == 0) ||
               (value.is_structured() && value.empty())) {
        text = QString();
    } else {
        text = QString::fromStdString(
            value.dump(-1, ' ', false, config::Json::error_handler_t::replace));
    }
    return text.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
}

void check(app::MainWindow& win, bool quiet, std::function<bool()> is_busy) {
    if (!config::is_installed_build()) {
        if (!quiet)
            dialogs::current().inform(&win, kTitle,
                                      QStringLiteral("This is the draft copy (") + version_text() +
                                          QStringLiteral(") - updates are for the installed app."));
        return;
    }
    std::shared_ptr<updater::UpdateChecker> checker(
        new updater::UpdateChecker, [](updater::UpdateChecker* c) { c->deleteLater(); });
    alive().insert(checker);
    updater::UpdateChecker* raw = checker.get();
    QPointer<app::MainWindow> window(&win);
    QObject::connect(
        raw, &updater::UpdateChecker::update_available, &win,
        [window, quiet, is_busy, raw](const updater::Feed& feed) {
            stacktrace::guarded([&] {
                release(raw);
                if (!window) return;
                if (quiet && is_busy && is_busy()) {
                    QTimer::singleShot(seams().retry_ms, window.data(), [window, is_busy] {
                        if (window) check(*window, true, is_busy);
                    });
                    return;
                }
                if (g_under_way) {
                    if (!quiet)
                        dialogs::current().inform(
                            window, kTitle, QStringLiteral("An update is already under way."));
                    return;
                }
                offer(*window, feed.json);
            });
        });
    QObject::connect(raw, &updater::UpdateChecker::up_to_date, &win,
                     [window, quiet, raw](const QString& version) {
                         stacktrace::guarded([&] {
                             release(raw);
                             if (quiet || !window) return;
                             dialogs::current().inform(
                                 window, kTitle,
                                 QStringLiteral("You're up to date - Velmora Library ") + version +
                                     QLatin1Char('.'));
                         });
                     });
    QObject::connect(raw, &updater::UpdateChecker::failed, &win,
                     [window, quiet, raw](const QString& message) {
                         stacktrace::guarded([&] {
                             release(raw);
                             if (quiet || !window) return;
                             dialogs::current().inform(window, kTitle, message, true);
                         });
                     });
    raw->check();
}

void offer(app::MainWindow& win, const config::Json& feed) {
    const config::Json none;
    const auto version = feed.find("version");
    const QString ver = esc(version == feed.end() ? none : *version);
    config::Json notes = config::Json::array();
    if (const auto it = feed.find("notes"); it != feed.end()) {
        if (it->is_array()) {
            notes = *it;
        } else if (!(it->is_null() || (it->is_boolean() && !it->get<bool>()))) {
            notes.push_back(*it);
        }
    }
    QString what;
    for (size_t i = 0; i < notes.size() && i < 8; ++i)
        what += QStringLiteral("<li>") + esc(notes[i]) + QStringLiteral("</li>");
    const QString sentence = QStringLiteral(
        "It downloads, installs over this copy and reopens in about a minute. Your playlists, "
        "settings and music folders aren't touched.");
    const QString informative = what.isEmpty() ? sentence
                                               : QStringLiteral("What's new:<ul>") + what +
                                                     QStringLiteral("</ul>") + sentence;
    const QString text = QStringLiteral("<b>Velmora Library ") + ver +
                         QStringLiteral(" is ready</b> (you have ") + version_text() +
                         QStringLiteral(").");
    g_under_way = true;
    const bool now = seams().offer_box ? seams().offer_box(win, text, informative)
                                       : default_offer(win, text, informative);
    if (now) {
        download(win, feed);
    } else {
        g_under_way = false;
    }
}

void download(app::MainWindow& win, const config::Json& feed) {
    g_under_way = true;
    config::Json info = config::Json::object();
    if (const auto it = feed.find("windows"); it != feed.end() && it->is_object()) info = *it;
    const std::int64_t size = feed_size(info);

    auto* dialog = new QProgressDialog(kDownloading, QStringLiteral("Cancel"), 0, 100, &win);
    dialog->setObjectName(QStringLiteral("update_download"));
    dialog->setWindowTitle(QStringLiteral("Updating Velmora Library"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);

    // The download reports its bytes at most every 0.1 s, and when it is complete; the dialog
    // shows the newest count at each report and once more a moment after the last one.
    // Cancel ends the transfer at once, also while it waits for the server. The working file is
    // on record in the journal, so the next start removes what a kill leaves.
    auto abort = std::make_shared<std::atomic<bool>>(false);
    auto latest = std::make_shared<LatestCount>();
    auto* job =
        worker::make(win.services(),
                     [info, abort, latest, db_path = win.services().db_path()](worker::Job& self) {
                         return fetch(self, info, *abort, *latest, db_path);
                     });
    QPointer<worker::Job> held(job);
    QPointer<app::MainWindow> window(&win);
    QPointer<QProgressDialog> shown(dialog);
    QObject::connect(dialog, &QProgressDialog::canceled, dialog, [held, abort] {
        abort->store(true);
        if (held) held->stop();
    });
    // The newest count, which is never behind the report that asked for it to be shown.
    const auto show_latest = [shown, size, latest] {
        stacktrace::guarded([&] {
            if (!shown) return;
            const std::int64_t done = latest->done;
            const std::int64_t total = latest->total > 0 ? latest->total.load() : size;
            if (total <= 0) return;
            shown->setValue(static_cast<int>(std::min<std::int64_t>(99, done * 100 / total)));
            shown->setLabelText(kDownloading + QLatin1Char(' ') + megabytes(done) +
                                QStringLiteral(" of ") + megabytes(total) + QStringLiteral(" MB"));
        });
    };
    auto* trailing = new QTimer(dialog);
    trailing->setSingleShot(true);
    trailing->setInterval(kTrailingMs);
    QObject::connect(trailing, &QTimer::timeout, dialog, show_latest);
    job->on_report<DownloadedSoFar>(dialog, [show_latest, trailing](const DownloadedSoFar&) {
        show_latest();
        trailing->start();
    });
    job->on_done<Downloaded>(dialog, [window, shown, info](const Downloaded& result) {
        stacktrace::guarded([&] { finish_download(window, shown, result, info); });
    });
    QObject::connect(job, &worker::Job::failed, dialog, [window, shown](const QString& message) {
        Downloaded failed;
        failed.error = message;
        stacktrace::guarded([&] { finish_download(window, shown, failed, {}); });
    });
    QObject::connect(dialog, &QObject::destroyed, [] { g_under_way = false; });
    dialog->show();
    job->start();
}

}  // namespace update_dialog
