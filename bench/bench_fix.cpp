// Speed of the Fix-problems page on a library of 100,000 files (85,000 made by make_library,
// plus 5,000 songs saved three times over), with 20,000 files marked broken and 10,000 worth a
// look. The page runs on a real main window on the offscreen platform. Prints, one per line as
// "name: value unit":
//   fix_lists_100k_ms_broken   the Broken files list worked out afresh and shown in the table
//   fix_lists_100k_ms_copies   the Extra copies list (5,000 groups, 10,000 extra copies)
//   fix_lists_100k_ms_look     the Worth a look list
//   fix_lists_100k_ms          the worst of the three
//   quarantine_move_files_per_s   the 10,000 extra copies moved to Quarantine by the page's job
//   journal_batch_files_per_s     plain journal moves of 10,000 files in one batch, same run:
//                                 the same tree shape, each file into a new folder of its own
//   quarantine_move_vs_journal_x  how many times slower the page's move is than the plain batch
//   (the three: medians of three rounds, each a plain batch and then the page's move, the
//   extra copies written and indexed again and Quarantine emptied between rounds)
//   quarantine_size_10k_ms        counting what lies in Quarantine (10,000 files)
//   purge_10k_files_per_s         emptying those 10,000 files for good
//
// bench_fix [COUNT]: COUNT library files in all (default 100,000).

#ifndef _WIN32
#include <unistd.h>
#endif

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "bench_timing.h"
#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/dupes.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "make_library.h"
#include "ui/pages/health/health.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Says yes to every question.
struct Yes : dialogs::Dialogs {
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    bool ask(QWidget*, const QString&, const QString&) override { return true; }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return true;
    }
    void inform(QWidget*, const QString&, const QString&, bool) override {}
};

bool wait_for(const std::function<bool()>& done, int ms = 600000) {
    const auto start = Clock::now();
    while (!done()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (ms_since(start) > ms) return false;
    }
    return true;
}

// Copies the database's log back and waits for the disk's write-back, so that a timed run that
// follows pays for nothing written before it.
void settle(db::Connection& con) {
    con.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
#ifndef _WIN32
    ::sync();
#endif
}

void write(const QString& path, const QByteArray& data) {
    QDir().mkpath(paths::parent(path));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
        std::fprintf(stderr, "bench_fix: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The moment a watched widget is enabled again.
struct MovedAt : QObject {
    std::optional<Clock::time_point> at;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled())
            at = Clock::now();
        return false;
    }
};

// The content of each copy of song `g`.
QByteArray song_body(int g) {
    return QByteArray("ID3\x04", 4) + QByteArray::number(g).repeated(40);
}

// Index rows for `files` under `root`, with real sizes; every 4th file broken until 20,000 are,
// then every 4th of the rest worth a look until 10,000 are. Files under a "Copies" folder are
// never marked.
void index_files(db::Connection& con, const QString& root, const QStringList& files) {
    db::Transaction tx(con);
    db::Statement& st = con.cached(
        QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime, status, "
                       "reason) VALUES (?,?,?,?,?,?,0,?,?)"));
    std::int64_t n = 0;
    std::int64_t broken = 0;
    std::int64_t warn = 0;
    for (const QString& p : files) {
        const QFileInfo info(p);
        QString status = QStringLiteral("ok");
        QString reason;
        if (!p.contains(QLatin1String("/Copies ")) && n++ % 4 == 0) {
            if (broken < 20000) {
                ++broken;
                status = QStringLiteral("broken");
                reason = QStringLiteral("Cut off - the download didn't finish");
            } else if (warn < 10000) {
                ++warn;
                status = QStringLiteral("warn");
                reason = QStringLiteral("Very small for a song - worth a test play");
            }
        }
        st.bind(1, p)
            .bind(2, root)
            .bind(3, paths::parent(p))
            .bind(4, info.fileName())
            .bind(5, QLatin1Char('.') + info.suffix().toLower())
            .bind(6, std::int64_t(info.size()))
            .bind(7, status)
            .bind(8, reason)
            .run();
    }
    tx.commit();
}

// Index rows for every file under `root`, in the order a walk of the tree finds them.
void index_tree(db::Connection& con, const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    index_files(con, root, files);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::int64_t count = argc > 1 ? std::atoll(argv[1]) : 100000;
    const int groups_n = 5000;
    QTemporaryDir tmp;
    const QString data = tmp.path() + QStringLiteral("/data");
    const QString lib = tmp.path() + QStringLiteral("/Karaoke");
    QDir().mkpath(data);
    config::override_data_dir(data);
    qputenv("APPDATA", (tmp.path() + QStringLiteral("/appdata")).toUtf8());
    write(data + QStringLiteral("/settings.json"),
          QStringLiteral(R"({"library_folders": ["%1"]})").arg(lib).toUtf8());

    // The library: made files, then each duplicated song three times in its own folders.
    benchlib::make_library(lib.toStdString(), count - 3 * groups_n);
    std::vector<dupes::Group> groups;
    for (int g = 0; g < groups_n; ++g) {
        dupes::Group group;
        const QByteArray body = song_body(g);
        for (int c = 0; c < 3; ++c) {
            const QString p = lib + QStringLiteral("/Copies %1/Song %2/Artist %2 - Title.mp3")
                                        .arg(c == 0 ? QStringLiteral("A") : QString::number(c))
                                        .arg(g);
            write(p, body);
            group.copies.push_back({p});
        }
        group.bytes = body.size();
        groups.push_back(std::move(group));
    }
    // The copies that went to Quarantine, written and indexed again for the next round.
    auto restore_copies = [&](db::Connection& con) {
        QStringList gone;
        for (int g = 0; g < groups_n; ++g)
            for (const auto& copy : groups[static_cast<std::size_t>(g)].copies)
                if (!QFileInfo::exists(copy.front())) {
                    write(copy.front(), song_body(g));
                    gone << copy.front();
                }
        index_files(con, lib, gone);
    };

    dialogs::install(new Yes);
    services::Services services;
    index_tree(db::connect(services.db_path()), lib);
    app::MainWindow window(services);
    bool ready = false;
    QObject::connect(&window, &app::MainWindow::library_ready, &window, [&] { ready = true; });
    wait_for([&] { return ready; });
    window.set_dupe_groups(std::make_shared<const std::vector<dupes::Group>>(groups));
    auto* page = qobject_cast<pages::HealthPage*>(window.page(QStringLiteral("health")));
    window.show();
    window.show_page(QStringLiteral("health"));
    auto fresh = [&] {
        const QString text = page->info()->text();
        return !text.contains(QStringLiteral("\u23f3")) &&
               !text.contains(QStringLiteral("checking for changes"));
    };
    wait_for(fresh);
    wait_for([&] { return services.jobs().count() == 0; });

    // Each list: worked out afresh in the page's job and shown in the table.
    double worst = 0;
    const char* names[] = {"fix_lists_100k_ms_broken", "fix_lists_100k_ms_copies",
                           "fix_lists_100k_ms_look"};
    for (int k : {1, 2, 0}) {
        const double ms = best_ms(3, [&] {
            if (page->kind()->currentIndex() != k)
                page->kind()->setCurrentIndex(k);
            else
                page->load();
            wait_for(fresh);
            page->table()->viewport()->repaint();
        });
        figure(names[k], ms, "ms");
        if (k == 1 && page->model()->rowCount() != 2 * groups_n)
            std::fprintf(stderr, "bench_fix: %d extra copies listed\n", page->model()->rowCount());
        worst = std::max(worst, ms);
    }
    figure("fix_lists_100k_ms", worst, "ms");

    // The same number of plain journal moves in one batch, for comparison, of the same work: as
    // many files of the same sizes in a tree of the same shape (one song per folder, two copies),
    // indexed the same way, each moved into a folder of its own in a new tree in the same order,
    // its index row dropped as Quarantine's are.
    auto plain_batch = [&](int round) {
        db::Connection& con = db::connect(services.db_path());
        const QString from = tmp.path() + QStringLiteral("/Plain %1").arg(round);
        const QString to = tmp.path() + QStringLiteral("/Plain %1 moved").arg(round);
        std::vector<QString> files;
        for (int g = 0; g < groups_n; ++g) {
            for (int c = 1; c <= 2; ++c) {
                files.push_back(
                    from +
                    QStringLiteral("/Copies %1/Song %2/Artist %2 - Title.mp3").arg(c).arg(g));
                write(files.back(), song_body(g));
            }
        }
        // Indexed as the library was, by a walk of the tree.
        index_tree(con, from);
        // Each side starts with the database's log copied back and the disk's write-back done,
        // so neither pays for what the other (or the set-up) left to write.
        settle(con);
        const QString batch =
            journal::start_batch(con, QStringLiteral("rename"), QStringLiteral("Bench"));
        const auto start = Clock::now();
        journal::Group group(con, batch);
        for (const QString& p : files) {
            group.add(p, to + p.mid(from.size()), QStringLiteral("moved"), /*keep_indexed=*/false);
            if (group.full()) group.flush();
        }
        group.flush();
        return files.size() / (ms_since(start) / 1000.0);
    };

    // The 10,000 extra copies through the page's own move.
    auto page_move = [&] {
        if (page->activity_panel()->isVisible())
            page->activity_panel()->close_result();  // the last move's result: loads the list
        else
            page->kind()->setCurrentIndex(1);
        wait_for(fresh);
        if (page->model()->rowCount() != 2 * groups_n)
            std::fprintf(stderr, "bench_fix: %d extra copies to move\n", page->model()->rowCount());
        settle(db::connect(services.db_path()));
        // The clock stops when the page has taken the job's result (the last thing it does is
        // enable its list picker again), not at the bench's next look: that look's slack, and
        // repaints after the move, are no part of it, and the plain batch pays for neither.
        MovedAt moved_at;
        page->kind()->installEventFilter(&moved_at);
        const auto start = Clock::now();
        page->fix_button()->click();
        wait_for([&] { return page->kind()->isEnabled() && !page->activity_panel()->running(); });
        page->kind()->removeEventFilter(&moved_at);
        const double move_ms =
            std::chrono::duration<double, std::milli>(moved_at.at.value_or(Clock::now()) - start)
                .count();
        return page->model()->rowCount() / (move_ms / 1000.0);
    };

    // Rounds alternate the two sides, so that a disk whose speed drifts weighs on both alike.
    constexpr int kRounds = 3;
    std::vector<double> journal_rates;
    std::vector<double> move_rates;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        if (round > 0) {
            db::Connection& con = db::connect(services.db_path());
            quarantine::purge_listed(con, services.settings().values(), quarantine::listing(con));
            restore_copies(con);
            window.set_dupe_groups(std::make_shared<const std::vector<dupes::Group>>(groups));
        }
        journal_rates.push_back(plain_batch(round));
        move_rates.push_back(page_move());
        ratios.push_back(journal_rates.back() / move_rates.back());
        std::fprintf(stderr, "bench_fix: round %d: plain %.0f, page %.0f files/s\n", round + 1,
                     journal_rates.back(), move_rates.back());
    }
    std::printf("quarantine_move_files_per_s: %.0f files/s\n", median(move_rates));
    std::printf("journal_batch_files_per_s: %.0f files/s\n", median(journal_rates));
    figure("quarantine_move_vs_journal_x", median(ratios), "x");

    db::Connection& con = db::connect(services.db_path());
    std::pair<std::int64_t, std::int64_t> size;
    figure("quarantine_size_10k_ms", best_ms(3, [&] { size = quarantine::quarantine_size(con); }),
           "ms");
    if (size.first != 2 * groups_n)
        std::fprintf(stderr, "bench_fix: %lld files in Quarantine\n", (long long)size.first);
    const auto listed = quarantine::listing(con);
    const auto purge_start = Clock::now();
    const auto purged = quarantine::purge_listed(con, services.settings().values(), listed);
    std::printf("purge_10k_files_per_s: %.0f files/s\n",
                purged.deleted / (ms_since(purge_start) / 1000.0));
    worker::stop_all(services.jobs(), 60000);
    wait_for([&] { return services.jobs().count() == 0; }, 60000);
    return 0;
}
