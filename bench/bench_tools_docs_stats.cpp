// The Show Stats, Songbook and Event questionnaire tools as a host meets them: Show Stats opened
// on 500,000 sung songs in three copies of the history (beside the sqlite3 program reading the
// same rows), a change of period, the Top 10 picture, a full Wedding questionnaire with a large
// logo, the songbook of 100,000 songs through the page beside the core's own figures, and the
// UI thread's worst lateness while the history load and the songbook job run. With them,
// tools_docs_stats_load40_ui_stall_max_ms: the longest turn of the UI thread's event loop
// (stall_meter.h) while a history load and a songbook run go at once with the machine made busy
// to a load of 40 (programs that compute, beside what else runs; bench_load.h), and
// tools_docs_stats_load40_ui_stall_load: the threads running or ready to run over that round, on
// average.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "bench_pages.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/share/showstats.h"
#include "core/share/songbook.h"
#include "first_look.h"
#include "load_round.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/tools/events_page.h"
#include "ui/tools/songbook_page.h"
#include "ui/tools/stats_page.h"
#include "ui/widgets/dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Answers : dialogs::Dialogs {
    QString save_as;
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return save_as;
    }
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString&, const QString&, bool) override {}
};

// A history of `rows` songs sung by 2,000 singers at two shows a week, going back years to now.
void make_history(const QString& path, int rows) {
    db::Connection con(path);
    con.exec(
        QStringLiteral("CREATE TABLE singers (id INTEGER PRIMARY KEY, name TEXT);"
                       "CREATE TABLE history (id INTEGER PRIMARY KEY, singer_id INTEGER,"
                       " artist TEXT, title TEXT, sung_at TEXT)"));
    db::Transaction tx(con);
    for (int s = 0; s < 2000; ++s)
        con.prepare(QStringLiteral("INSERT INTO singers VALUES (?, ?)"))
            .bind(1, s)
            .bind(2, QStringLiteral("Singer %1").arg(s))
            .run();
    db::Statement& st = con.cached(QStringLiteral(
        "INSERT INTO history (singer_id, artist, title, sung_at) VALUES (?, ?, ?, ?)"));
    const int shows = rows / 40;
    const showstats::Moment end = showstats::now_local();
    std::uint32_t seed = 12345;
    const auto below = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
    };
    for (int i = 0; i < rows; ++i) {
        const int a = below(3000);
        const int show = i / 40;
        const showstats::Moment at =
            end - showstats::Moment(shows - show) * 3 * 86400 + (i % 40) * 300;
        st.bind(1, below(2000))
            .bind(2, QStringLiteral("Artist %1").arg(a))
            .bind(3, QStringLiteral("Song %1 of %2").arg(below(12)).arg(a) +
                         (i % 3 == 0 ? QStringLiteral(" (Karaoke Version)") : QString()))
            .bind(4, showstats::format(at))
            .run();
    }
    tx.commit();
}

void fill_library(db::Connection& con, int count) {
    db::Transaction tx(con);
    auto& st = con.cached(QStringLiteral(
        "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title, brand, "
        "discid) VALUES (?1, '/k', '/k', ?1, '.zip', 1, 0, ?2, ?3, '', '')"));
    for (int i = 0; i < count; ++i)
        st.bind(1, QStringLiteral("/k/%1.zip").arg(i))
            .bind(2, QStringLiteral("The Artist %1").arg(i / 9))
            .bind(3, QStringLiteral("Song %1 (Karaoke Version)").arg(i))
            .run();
    tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    wear_first_look();
    QTemporaryDir tmp;
    const QString data = tmp.path() + QStringLiteral("/data");
    const QString drop = data + QStringLiteral("/Singer history");
    QDir().mkpath(drop);
    config::override_data_dir(data);
    qputenv("APPDATA", (tmp.path() + QStringLiteral("/appdata")).toUtf8());
    const QString first = drop + QStringLiteral("/velmorahost.db");
    make_history(first, 500000);
    QStringList copies = {first};
    for (const char* name : {"/gig laptop.db", "/backup.db"}) {
        QFile::copy(first, drop + QString::fromLatin1(name));
        copies << drop + QString::fromLatin1(name);
    }
    const QString out = tmp.path() + QStringLiteral("/out");
    QFile settings(data + QStringLiteral("/settings.json"));
    settings.open(QIODevice::WriteOnly);
    settings.write(QStringLiteral(R"({"questionnaire_folder": "%1", "songbook": {"folder": "%1"}})")
                       .arg(out)
                       .toUtf8());
    settings.close();

    auto* answers = new Answers;
    answers->save_as = tmp.path() + QStringLiteral("/top10.png");
    dialogs::install(answers);
    services::Services services;
    fill_library(db::connect(services.db_path()), 100000);
    app::MainWindow window(services);

    // The UI thread's lateness, measured while the page jobs run.
    double stall = 0;
    bool watching = false;
    auto last = Clock::now();
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, &window, [&] {
        const double late = ms_since(last) - 10;
        last = Clock::now();
        if (watching) stall = std::max(stall, late);
    });
    beat.start();

    QStringList sql_args = {QStringLiteral("-readonly"), first};
    sql_args << QStringLiteral(
        "SELECT id, name FROM singers; SELECT singer_id, artist, title, "
        "sung_at FROM history;");
    double cli = 0;
    for (const QString& c : copies) {
        sql_args[1] = c;
        const double one = program_ms(QStringLiteral("sqlite3"), sql_args);
        if (one < 0) {
            cli = -1;
            break;
        }
        cli += one;
    }
    if (cli >= 0) figure("sqlite3_read_500k_ms", cli, "ms");

    stats_page::StatsPage* stats = nullptr;
    figure("stats_open_500k_ms",
           best_ms(1,
                   [&] {
                       last = Clock::now();
                       watching = true;
                       stats = new stats_page::StatsPage(services, window);
                       stats->resize(1180, 760);
                       stats->show();
                       wait_for([&] { return stats->btn_refresh()->isEnabled(); });
                       stats->repaint();
                       watching = false;
                   }),
           "ms");
    figure("ui_stall_history_load_max_ms", stall, "ms");
    int next = 0;
    figure("stats_period_switch_500k_ms",
           best_ms(8,
                   [&] {
                       stats->period()->setCurrentIndex(next++ % 4);
                       stats->repaint();
                   }),
           "ms");
    stats->period()->setCurrentIndex(3);
    figure("top10_picture_ms", best_ms(5, [&] { stats->make_picture(); }), "ms");

    auto* events = new events_page::EventsPage(services, window);
    QImage logo(2000, 500, QImage::Format_RGB32);
    logo.fill(Qt::darkCyan);
    const QString logo_path = tmp.path() + QStringLiteral("/logo.png");
    logo.save(logo_path);
    config::Json& biz = services.settings().values()["business"];
    biz["logo"] = logo_path.toStdString();
    delete events;
    events = new events_page::EventsPage(services, window);
    events->client()->setText(QStringLiteral("Smith & Jones"));
    figure("events_make_ms", best_ms(3, [&] { events->make(); }), "ms");

    // The core's own figures for the same songbook, then the page's run.
    songbook::Songs songs;
    const double collect =
        best_ms(1, [&] { songs = songbook::collect(db::connect(services.db_path())); });
    const double html = best_ms(1, [&] {
        songbook::write_html(out + QStringLiteral("/core.html"), songs, QStringLiteral("Core"));
    });
    const double pdf = best_ms(1, [&] {
        songbook::write_pdf(out + QStringLiteral("/core.pdf"), songs, QStringLiteral("Core"));
    });
    figure("songbook_core_100k_s", (collect + html + pdf) / 1000.0, "s");
    auto* book = new songbook_page::SongbookPage(services, window);
    book->title()->setText(QStringLiteral("Page"));
    stall = 0;
    const double page_ms = best_ms(1, [&] {
        last = Clock::now();
        watching = true;
        book->go()->click();
        wait_for([&] { return !book->activity_panel()->running(); });
        watching = false;
    });
    figure("songbook_page_100k_s", page_ms / 1000.0, "s");
    figure("songbook_page_vs_core", page_ms / (collect + html + pdf), "x");
    figure("ui_stall_songbook_max_ms", stall, "ms");

    // Both jobs at once: a history load and a songbook run.
    stall = 0;
    last = Clock::now();
    watching = true;
    stats->btn_refresh()->click();
    book->go()->click();
    wait_for(
        [&] { return stats->btn_refresh()->isEnabled() && !book->activity_panel()->running(); });
    watching = false;
    figure("ui_stall_max_ms", stall, "ms");

    // Both again with the machine busy.
    load40_round("tools_docs_stats", [&] {
        stats->btn_refresh()->click();
        book->go()->click();
        wait_for([&] {
            return stats->btn_refresh()->isEnabled() && !book->activity_panel()->running();
        });
    });
    worker::stop_all(services.jobs(), 60000);
    return 0;
}
