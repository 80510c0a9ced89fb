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
namespace {

// What a make brings back: the video made, or why there is none.
struct Made {
    QString path;
    QString err;
};

}  // namespace

// ---- Song input --------------------------------------------------------------------------------

void MakerPage::set_song(const QString& path) { song_->setText(paths::tidy(path)); }

void MakerPage::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MakerPage::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            song_->setText(paths::tidy(url.toLocalFile()));
            return;
        }
    }
}

void MakerPage::pick() {
    const QString path = dialogs::current().open_file(
        this, QStringLiteral("Pick a song"), QString(),
        QStringLiteral("Songs and videos (*.mp3 *.m4a *.wav *.flac *.ogg *.aac *.mp4 *.m4v *.mov "
                       "*.mkv *.webm *.avi);;All files (*)"));
    if (!path.isEmpty()) song_->setText(paths::tidy(path));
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
    out_lbl_->setText(QStringLiteral("Saves to ") + paths::tidy(out_));
    out_lbl_->setToolTip(out_lbl_->text());
    return out_;
}

// ---- Making ------------------------------------------------------------------------------------

void MakerPage::make() {
    const QString song = song_->text().trimmed();
    if (song.isEmpty() || !QFileInfo(song).isFile()) {
        dialogs::current().inform(this, kTitle, QStringLiteral("Pick a song first."));
        return;
    }
    const QString lyrics = lyrics_->toPlainText().trimmed();
    const bool by_ear = by_ear_->isChecked();
    if (!by_ear && lyrics.isEmpty()) {
        dialogs::current().inform(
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
        stacktrace::log_error(e);
        dialogs::current().inform(this, kTitle,
                                  QStringLiteral("Can't make the folder %1: %2")
                                      .arg(paths::tidy(folder), fsops::system_text(e.code())),
                                  true);
        return;
    }

    QString dest;
    QString reserved;
    if (!reserve(folder, title, dest, reserved)) return;
    in_use_.insert(dest);

    auto wait = std::make_shared<std::atomic<bool>>(false);
    const int id = add_card(title, wait);

    const QString db_path = services_.db_path();
    const std::string k = key().toStdString();
    const std::string cloud_base = studio::CLOUD();
    song_->clear();
    name_->clear();
    lyrics_->clear();

    worker::Job* job =
        track(worker::make(services_, [k, cloud_base, song, title, lyrics, by_ear, dest, reserved,
                                       db_path, wait](worker::Job& j) {
            // The working file goes whatever happens, a hard stop included, and then its record.
            struct Unreserve {
                QString path;
                QString db_path;
                ~Unreserve() {
                    stacktrace::guarded([&] {
                        fsops::remove_file(path);
                        journal::made(db::connect(db_path), path);
                    });
                }
            } unreserve{reserved, db_path};
            Made out;
            try {
                const studio::Cloud cloud(k, cloud_base, j.stop_flag());
                out.path = studio::make(
                    cloud, song, title, by_ear ? QString() : lyrics, by_ear, dest,
                    [&j](double f, const QString& text) { j.report(progress_line(f, text)); },
                    [wait] { return wait->load(); }, studio::kMakeTimeout, &db::connect(db_path));
            } catch (const studio::StudioError& e) {
                out.err = e.text();
            } catch (const std::exception& e) {
                stacktrace::log_error(e);
                out.err = QStringLiteral("Something went wrong (%1)").arg(stacktrace::type_name(e));
            }
            return out;
        }));
    job->on_report<QString>(
        this, [this, id](const QString& line) { stacktrace::guarded([&] { say(id, line); }); });
    job->on_done<Made>(this, [this, id, dest](const Made& made) {
        stacktrace::guarded([&] {
            in_use_.remove(dest);
            end(id, made.path, made.err);
        });
    });
    connect(job, &worker::Job::failed, this, [this, id, dest](const QString& message) {
        stacktrace::guarded([&] {
            in_use_.remove(dest);
            end(id, QString(),
                QStringLiteral("Something went wrong (%1)")
                    .arg(message.section(QLatin1Char(':'), 0, 0)));
        });
    });
    job->start();
}

bool MakerPage::reserve(const QString& folder, const QString& title, QString& dest,
                        QString& reserved) {
    // The destination: the first free name that no other make of this page holds, reserved at
    // once by its working file, so a bad name or folder fails before a credit is spent. The
    // working file is in the journal before it is made: a kill leaves nothing the next start
    // does not sweep.
    const QString base = QDir(folder).filePath(clean_name(title) + QStringLiteral(".mp4"));
    const QString db_path = services_.db_path();
    for (int n = 1; dest.isEmpty(); ++n) {
        const QString candidate = n == 1 ? base : studio::numbered(base, n);
        if (in_use_.contains(candidate) || QFileInfo::exists(candidate)) continue;
        QFile working(candidate + QStringLiteral(".part"));
        if (working.exists() && n <= 10000) continue;
        try {
            journal::making(db::connect(db_path), working.fileName());
        } catch (const std::exception& e) {
            stacktrace::log_error(e);
            dialogs::current().inform(this, kTitle,
                                      QStringLiteral("Can't save a video as %1: %2")
                                          .arg(paths::tidy(candidate), QString::fromUtf8(e.what())),
                                      true);
            return false;
        }
        if (working.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            working.close();
            dest = candidate;
            reserved = working.fileName();
            continue;
        }
        stacktrace::guarded([&] { journal::made(db::connect(db_path), working.fileName()); });
        if (!working.exists() || n > 10000) {
            dialogs::current().inform(this, kTitle,
                                      QStringLiteral("Can't save a video as %1: %2")
                                          .arg(paths::tidy(candidate), working.errorString()),
                                      true);
            return false;
        }
    }
    return true;
}

int MakerPage::add_card(const QString& title, const std::shared_ptr<std::atomic<bool>>& wait) {
    const int id = ++next_id_;
    auto* card = new maker_card::JobCard(title);
    auto* stop = new QPushButton(QStringLiteral("Stop waiting"));
    stop->setObjectName(QStringLiteral("stop_waiting"));
    connect(stop, &QPushButton::clicked, this, [wait] { *wait = true; });
    card->actions()->addWidget(stop);
    card->actions()->addStretch();
    jobs_box_->insertWidget(0, card);
    cards_.insert(id, card);
    waits_.insert(id, wait);
    return id;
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
            card->text()->setText(QStringLiteral("Ready \u2713  Saved to ") + paths::tidy(path) +
                                  QStringLiteral("  \u00b7  fine-tune it any time at ") +
                                  studio_host() + QStringLiteral("/studio"));
            auto* play = new QPushButton(QStringLiteral("\u25B6 Play it"));
            play->setObjectName(QStringLiteral("play_it"));
            connect(play, &QPushButton::clicked, this,
                    [path] { stacktrace::guarded([&] { preview::play(path); }); });
            auto* show = new QPushButton(QStringLiteral("Show in folder"));
            show->setObjectName(QStringLiteral("show_in_folder"));
            connect(show, &QPushButton::clicked, this,
                    [path] { stacktrace::guarded([&] { preview::reveal(path); }); });
            card->actions()->addWidget(play);
            card->actions()->addWidget(show);
            card->actions()->addStretch();
        } else {
            // A make that failed shows no bar: one that reached its end (the download of a
            // video that then came back empty) would read as done.
            card->bar()->hide();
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
