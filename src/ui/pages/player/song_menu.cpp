/*
 * Builds and runs the context menu of the player's song lists, and carries out the entries that
 * need more than one call. open() shows what build() makes; build() takes a snapshot of the chosen
 * paths through paths_of(), and its entries hand that snapshot to the queue, the finder, the
 * playlist being built, a tool page or quarantine(). Moving files is the one slow path:
 * quarantine() asks, makes the player let go of the files, then runs a worker job, and moved()
 * brings the lists, the note and the count label in line with the result. job_ is set while such a
 * job runs and keeps a second one from starting.
 */
#include "ui/pages/player/song_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>

#include <cstdio>
#include <exception>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/kinds.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "ui/pages/player/context.h"
#include "ui/pages/player/finder.h"
#include "ui/pages/player/playback.h"
#include "ui/pages/player/queue.h"
#include "ui/pages/player/up_next.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview.h"

namespace player {

namespace {

// Zero takes the "s" too: "Moved 0 files", "Moved 1 file", "Moved 2 files".
QString plural(qsizetype n) { return n == 1 ? QString() : QStringLiteral("s"); }

// Whether the tool `key` has a page yet (its entry stays hidden while it has none).
bool has_tool(const app::Shell* shell, const char* key) {
    // A null shell counts as having no tool, so code that got true here may use ctx_.shell without
    // testing it again.
    return shell && shell->has_tool(QLatin1String(key));
}

}  // namespace

// Picks the folder whose Quarantine takes the file: the first listed folder that contains `path`,
// not the deepest, so the order of `folders` matters when they nest. With `D:/` and `D:/Songs`
// listed, `D:/Songs/a/x.mp4` skips the drive and gives `D:/Songs`; a file under no listed folder
// gives its own parent folder.
QString quarantine_root(const QString& path, const QStringList& folders) {
    for (const QString& f : folders) {
        // The folders are brought to absolute, normal form here but `path` is compared as given,
        // so callers should pass it in that same form.
        const QString folder = paths::normalize(paths::absolute(f));
        // A whole drive has no Quarantine of its own.
        if (folder.isEmpty() || paths::parent(folder) == folder || paths::name(folder).isEmpty()) {
            continue;
        }
        if (path != folder && paths::is_under(path, folder)) return folder;
    }
    return paths::parent(path);
}

// Names at most eight files so the dialog stays short. Eight files give eight names; nine give
// eight names and a line with "…", while the sentence above them still says "these 9 files".
QString quarantine_question(const QStringList& paths) {
    QStringList names;
    for (int i = 0; i < paths.size() && i < 8; ++i) names << paths::name(paths[i]);
    QString list = names.join(QLatin1Char('\n'));
    if (paths.size() > 8) list += QStringLiteral("\n\u2026");
    const QString object =
        paths.size() == 1
            ? QStringLiteral("this file")
            : QStringLiteral("these ") + QString::number(paths.size()) + QStringLiteral(" files");
    return QStringLiteral("Move ") + object + QStringLiteral(" to Quarantine?\n\n") + list +
           QStringLiteral(
               "\n\nNothing is deleted yet: you can undo it from History, or empty "
               "Quarantine later to free the space.");
}

// For 3 moved and 1 not: "Moved 3 files to Quarantine ✓ (undo from History). 1 couldn't be moved
// (open in another program?)". For 0 and 2 the tick and the undo hint are left out.
QString quarantine_note(int moved, int not_moved) {
    QString text = QStringLiteral("Moved ") + QString::number(moved) + QStringLiteral(" file") +
                   plural(moved) + QStringLiteral(" to Quarantine");
    // A tick only when something moved: a refusal of every file is no success.
    if (moved > 0) text += QStringLiteral(" \u2713 (undo from History)");
    if (not_moved > 0) {
        text += QStringLiteral(". ") + QString::number(not_moved) +
                QStringLiteral(" couldn't be moved (open in another program?)");
    }
    return text;
}

// The short form for the count label. It leaves out the files that stayed, which quarantine_note()
// reports, and offers no undo when nothing moved.
QString quarantine_count(int moved) {
    if (moved == 0) return QStringLiteral("Moved 0 to Quarantine");
    return QStringLiteral("Moved ") + QString::number(moved) +
           QStringLiteral(" to Quarantine \u2713  \u00B7  undo from History");
}

// Keeps references and plain pointers and owns none of them, so they must outlive this object.
// `results` and `count` may be null, as moved() tests both; `up_list` is only compared with the
// list a call is about.
SongMenu::SongMenu(Context& ctx, UpNext& up, Finder& finder, Playback& playback,
                   QListWidget* results, QListWidget* up_list, QLabel* count, QObject* parent)
    : QObject(parent),
      ctx_(ctx),
      up_(up),
      finder_(finder),
      playback_(playback),
      results_(results),
      up_list_(up_list),
      count_(count) {}

// For the Up next list the paths come from the queue by row number, not from the row's data, so
// that list must show the queue in the queue's own order. A row past the queue's end is skipped.
QStringList SongMenu::paths_of(QListWidget* list) const {
    QStringList out;
    if (!list) return out;
    const bool queue = list == up_list_;
    for (const QListWidgetItem* item : list->selectedItems()) {
        if (queue) {
            const int r = list->row(item);
            if (r < up_.queue().size()) out << up_.queue().paths()[r];
        } else {
            out << item->data(Qt::UserRole).toString();
        }
    }
    return out;
}

// Returns null, and so no menu, when `pos` hits no row or the chosen rows hold no path. `pos` is
// in the viewport's coordinates, as itemAt() expects.
QMenu* SongMenu::build(QListWidget* list, const QPoint& pos) {
    if (!list) return nullptr;
    QListWidgetItem* item = list->itemAt(pos);
    if (!item) return nullptr;
    // A click on a row outside the selection makes that row the whole selection; a click inside it
    // keeps the selection, so the entries act on several songs.
    if (!item->isSelected()) {
        list->clearSelection();
        item->setSelected(true);
    }
    // Copied into the entries below, which thus act on the songs picked when the menu was built
    // even if the list is refilled while it is open.
    QStringList picked;
    for (const QString& p : paths_of(list)) {
        if (!p.isEmpty()) picked << p;
    }
    if (picked.isEmpty()) return nullptr;
    const qsizetype n = picked.size();
    const QString first = picked.front();
    QStringList videos;
    for (const QString& p : picked) {
        if (is_video(p)) videos << p;
    }
    const bool on_queue = list == up_list_;
    const QString count =
        n > 1 ? QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') : QString();

    auto* menu = new QMenu(ctx_.parent);
    // The menu frees itself when it closes, so a caller must neither delete it nor keep the
    // pointer after that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("\u25B6  Play now"), this, [this, picked, first] {
        if (picked.size() == 1) {
            up_.play_now(first);
        } else {
            up_.set_queue(picked);
        }
    });
    if (!on_queue) {
        menu->addAction(QStringLiteral("+  Add to Up next") + count, this,
                        [this, picked] { up_.add_paths(picked, std::nullopt); });
    }
    if (ctx_.playlist()) {
        menu->addAction(QStringLiteral("\U0001F4DD  Add to playlist") + count, this,
                        [this, picked] { to_playlist(picked); });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("\U0001F4C2  Show in folder"), this, [first] {
        try {
            preview::reveal(first);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Couldn't show the folder: %s\n", e.what());
        }
    });
    menu->addAction(QStringLiteral("\U0001F4CB  Copy file path") + (n > 1 ? "s" : ""), this,
                    [picked] {
                        QStringList shown;
                        for (const QString& p : picked) shown << paths::tidy(p);
                        QApplication::clipboard()->setText(shown.join(QLatin1Char('\n')));
                    });
    // Counts the videos, not the whole selection: five songs picked with two videos among them
    // show "(2)", and only those two are passed on.
    if (!videos.isEmpty() && has_tool(ctx_.shell, "convert")) {
        menu->addAction(
            QStringLiteral("\U0001F3AC  Convert to MP4") +
                (videos.size() > 1
                     ? QStringLiteral(" (") + QString::number(videos.size()) + QLatin1Char(')')
                     : QString()),
            this, [this, videos] { convert(videos); });
    }
    // Offered for a single song only. The words are sought in the whole lower-cased path, so a
    // folder's name can hide the entry as well as the file's.
    if (n == 1 && !kinds::KARAOKE_WORDS.match(first.toLower()).hasMatch() &&
        has_tool(ctx_.shell, "maker")) {
        menu->addAction(QStringLiteral("\U0001F3A4  Make karaoke from this song\u2026"), this,
                        [this, first] { make_karaoke(first); });
    }
    if (on_queue) {
        // Unlike the other entries, this one works on the selection at the time of the click, not
        // on `picked`.
        menu->addAction(QStringLiteral("\u2715  Remove from Up next"), this,
                        [this] { up_.remove_selected(); });
    }
    QMenu* under = menu->addMenu(QStringLiteral("\U0001F3F7  Show this under\u2026"));
    // An empty kind stands for the automatic choice and goes to set_override() like the others.
    const std::pair<const char*, std::optional<QString>> kinds_of[] = {
        {"\U0001F3A4  Karaoke", QStringLiteral("karaoke")},
        {"\U0001F3AC  Videos (music videos)", QStringLiteral("video")},
        {"\u266A  Music", QStringLiteral("audio")},
        {"\u21BA  Automatic (by name)", std::nullopt},
    };
    for (const auto& [label, kind] : kinds_of) {
        // `kind` is copied into the entry because the array is local to build() and the click
        // comes after build() has returned.
        under->addAction(QString::fromUtf8(label), this,
                         [this, picked, kind = kind] { finder_.set_override(picked, kind); });
    }
    menu->addSeparator();
    menu->addAction(
        QStringLiteral("\U0001F5D1  Move to Quarantine") +
            (n > 1 ? QStringLiteral(" (") + QString::number(n) + QStringLiteral(" files)")
                   : QString()) +
            QStringLiteral("\u2026"),
        this, [this, picked] { quarantine(picked); });
    return menu;
}

void SongMenu::open(QListWidget* list, const QPoint& pos) {
    // exec() runs its own event loop until the menu closes, so lists and selection may have
    // changed by the time it returns.
    if (QMenu* menu = build(list, pos)) menu->exec(list->viewport()->mapToGlobal(pos));
}

void SongMenu::to_playlist(const QStringList& paths) {
    // Asked for again although build() tested it, since the playlist may have gone while the menu
    // was open.
    Building* building = ctx_.playlist();
    if (!building || paths.isEmpty()) return;
    std::vector<PickedSong> songs;
    for (const QString& p : paths) {
        PickedSong song;
        if (const search::SongRef s = finder_.song_of(p)) {
            song.artist = s->artist();
            song.title = s->title();
            for (const search::File& f : s->files()) {
                if (f.path == p) song.file = f;
            }
        } else {
            // A file the finder doesn't know gets its title from its name and no artist:
            // "Intro.MP3" gives the title "Intro" and the extension ".mp3". A dot in first place
            // starts no extension, so ".intro" stays whole as the title.
            const QString name = paths::name(p);
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            song.title = dot > 0 ? name.left(dot) : name;
            song.file.path = p;
            song.file.ext = dot > 0 ? name.mid(dot).toLower() : QString();
        }
        songs.push_back(std::move(song));
    }
    building->add_songs(songs);
    if (ctx_.shell) {
        ctx_.shell->show_status(QStringLiteral("Added ") + QString::number(songs.size()) +
                                    QStringLiteral(" to the playlist on the Playlists page"),
                                5000);
    }
}

// Null when there is no shell or no such page, so a target that isn't null also tells callers that
// ctx_.shell can be used.
ConvertTarget* SongMenu::convert_target() const {
    if (!has_tool(ctx_.shell, "convert")) return nullptr;
    return ctx_.shell->video_convert();
}

MakerTarget* SongMenu::maker_target() const {
    if (!has_tool(ctx_.shell, "maker")) return nullptr;
    return ctx_.shell->maker();
}

void SongMenu::convert(const QStringList& videos) {
    ConvertTarget* target = convert_target();
    if (!target) return;
    target->list_videos(videos);
    ctx_.shell->open_tool(QStringLiteral("convert"));
}

// Converts straight away without opening the tool's page, where convert() only lists the videos
// there and opens it.
void SongMenu::convert_one(const QString& path) {
    if (path.isEmpty()) return;
    if (ConvertTarget* target = convert_target()) target->convert_now(path);
}

void SongMenu::make_karaoke(const QString& path) {
    MakerTarget* target = maker_target();
    if (!target) return;
    target->set_song(path);
    ctx_.shell->open_tool(QStringLiteral("maker"));
}

// Does nothing while an earlier move is still running, and touches neither playback nor files
// until the question is answered with yes.
void SongMenu::quarantine(const QStringList& paths) {
    if (paths.isEmpty() || job_) return;
    if (!dialogs::current().ask(ctx_.parent, QStringLiteral("Move to Quarantine"),
                                quarantine_question(paths))) {
        return;
    }
    // Each file once: a song queued twice is still one file.
    QStringList unique;
    for (const QString& p : paths) {
        if (!unique.contains(p)) unique << p;
    }
    // For quick lookups; `unique` keeps the order in which the files are moved.
    const QSet<QString> picked(unique.begin(), unique.end());
    // The player lets go of a file it holds before anything moves.
    if (picked.contains(playback_.qt_path())) {
        playback_.stop();
        playback_.release_media();
    }
    // Tested apart from the path above, as the queue's current song and the file the player holds
    // can differ.
    if (picked.contains(up_.queue().current())) playback_.stop();

    const QStringList folders = ctx_.library_folders();
    // What the move did: the files that went, and how many stayed.
    struct Moved {
        QStringList done;
        int failed = 0;
    };
    // The job gets copies of what it needs and not `this`, so it can't reach the lists or the
    // player while it runs; results come back through the two handlers below.
    auto* job = worker::make(ctx_.services, [db = ctx_.services.db_path(),
                                             settings = ctx_.services.settings().values(), unique,
                                             folders](worker::Job& self) {
        db::Connection& con = db::connect(db);
        const QString batch = journal::start_batch(con, QStringLiteral("quarantine"),
                                                   QStringLiteral("Removed from the Player"));
        // Named so that it lives until the job's function returns and spans the whole loop.
        journal::BatchGuard guard(batch);
        QStringList done;
        int failed = 0;
        int i = 0;
        for (const QString& p : unique) {
            // Outside the try: an exception from here ends the job instead of counting as one file
            // that failed. The count runs from 1 to the number of files.
            self.tick(++i, static_cast<int>(unique.size()), p);
            try {
                if (quarantine::to_quarantine(con, settings, batch, p, quarantine_root(p, folders),
                                              QStringLiteral("Removed from the Player"))) {
                    done << p;
                } else {
                    ++failed;
                }
            } catch (const std::exception& e) {
                // Refused (a file at a drive's root, a locked database): not moved, the
                // others go on.
                std::fprintf(stderr, "Couldn't quarantine %s: %s\n", qPrintable(p), e.what());
                ++failed;
            }
        }
        return Moved{done, failed};
    });
    job->on_done<Moved>(this, [this](const Moved& m) {
        // Cleared before moved() runs, and in the failure handler too; otherwise each later
        // request would be turned away.
        job_ = nullptr;
        moved(m.done, m.failed);
    });
    connect(job, &worker::Job::failed, this,
            [this, n = static_cast<int>(unique.size())](const QString& error) {
                job_ = nullptr;
                std::fprintf(stderr, "Quarantine from the Player failed: %s\n", qPrintable(error));
                moved({}, n);
            });
    // Set before start(): a handler that ran first would clear job_, and setting it afterwards
    // would block later moves for good.
    job_ = job;
    job->start();
}

// Also runs when nothing moved: `done` is then empty, no row is taken out, and the note still
// tells how many files stayed.
void SongMenu::moved(const QStringList& done, int not_moved) {
    // Only files that really moved leave the lists.
    const QSet<QString> gone(done.begin(), done.end());
    up_.queue().remove_paths(gone);
    if (results_) {
        // From the last row up, because taking a row out shifts those below it. takeItem() hands
        // the row over, so it is deleted here.
        for (int r = results_->count() - 1; r >= 0; --r) {
            if (gone.contains(results_->item(r)->data(Qt::UserRole).toString())) {
                delete results_->takeItem(r);
            }
        }
    }
    // After remove_paths(), so the list's rows match the queue again; paths_of() pairs the two by
    // row number.
    up_.fill();
    ctx_.note(quarantine_note(static_cast<int>(done.size()), not_moved));
    if (count_) count_->setText(quarantine_count(static_cast<int>(done.size())));
    if (ctx_.shell) ctx_.services.library().data_changed();
}

}  // namespace player
