// The Player page's finder, Up next and playback on a library made by make_library (100,000
// files unless a count is given): each keystroke to a filled list (the UI thread's longest
// stretch, its CPU time and the time until the list shows the answer), each key press typed
// into the search box until the list is painted with its answer (on the machine as it is and
// made busy to a load of 40, the load printed beside), beside fzf on the same
// labels, a refresh and a kind switch to a filled list, the catalog build beside the sqlite3
// program on the same query, a redraw of a 2,000-song Up next and 2,000 songs added to it, the
// sound card's pulls while the UI works the equaliser, the key, the search and crossfades, and the
// memory of rapid skips. Prints "name: value unit" lines.
//
// Usage: bench_player_finder [COUNT] [RENDER_SECONDS] [keys]   (defaults 100000 and 300; "keys"
// stops after the keystroke and key-to-screen figures)

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench_load.h"
#include "bench_memory.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/kinds.h"
#include "core/library/scanner.h"
#include "core/library/search.h"
#include "first_look.h"
#include "make_library.h"
#include "player/engine.h"
#include "player/output.h"
#include "ui/pages/player/context.h"
#include "ui/pages/player/finder.h"
#include "ui/pages/player/playback.h"
#include "ui/pages/player/player_page.h"
#include "ui/pages/player/playlists_tab.h"
#include "ui/pages/player/queue_list.h"
#include "ui/pages/player/song_list.h"
#include "ui/pages/player/up_next.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "wav.h"

namespace {

template <typename Ready>
void settle(Ready ready, int ms = 600000) {
    QElapsedTimer t;
    t.start();
    while (!ready() && t.elapsed() < ms) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
}

double ms_of(const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// What one keystroke or kind switch costs the UI thread: `act` with the event loop's next pass,
// then every pass until the finder lists its answer and one more (the list painted).
struct Step {
    double longest_ms = 0;  // the longest stretch the UI thread was away from its event loop
    double cpu_ms = 0;      // the UI thread's CPU time over all the passes
    double shown_ms = 0;    // from `act` until the answer is listed and painted
};

Step step_of(player::Finder& finder, const std::function<void()>& act) {
    Step s;
    QElapsedTimer all;
    all.start();
    const double cpu0 = thread_cpu_ms();
    s.longest_ms = ms_of([&] {
        act();
        QCoreApplication::processEvents();
    });
    double last = 0;
    while (finder.pending() && all.elapsed() < 60000) {
        QThread::usleep(100);
        last = ms_of([] { QCoreApplication::processEvents(); });
        s.longest_ms = std::max(s.longest_ms, last);
    }
    // The pass that listed the answer and the one that paints it count as one stretch.
    s.longest_ms = std::max(s.longest_ms, last + ms_of([] { QCoreApplication::processEvents(); }));
    s.shown_ms = static_cast<double>(all.nsecsElapsed()) / 1e6;
    s.cpu_ms = thread_cpu_ms() - cpu0;
    return s;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<size_t>(std::min<double>(v.size() - 1, p * (v.size() - 1)));
    return v[i];
}

// The results list, telling each time it has painted.
class PaintedList : public player::SongList {
public:
    std::function<void()> painted;

protected:
    void paintEvent(QPaintEvent* event) override {
        player::SongList::paintEvent(event);
        if (painted) painted();
    }
};

// The path of every row of `list`. While the kind and the user's choices stay as they are, a
// row's text follows from its path; the texts are not read, as the list makes a row's text
// only when it is painted.
QStringList rows_of(const QListWidget& list) {
    QStringList out;
    out.reserve(list.count());
    for (int i = 0; i < list.count(); ++i) out << list.item(i)->data(Qt::UserRole).toString();
    return out;
}

// Posts to `edit` the key press that types `text` (one character), as the window system
// delivers a key.
void post_key(QLineEdit& edit, const QString& text) {
    int key = Qt::Key_unknown;
    if (text == QLatin1String(" ")) {
        key = Qt::Key_Space;
    } else if (text.size() == 1 && text.at(0).unicode() < 128 && text.at(0).isLetterOrNumber()) {
        key = text.at(0).toUpper().unicode();
    }
    QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
}

// Each query typed into the search box a key at a time, the box's text replaced by the first
// key: for every key whose list changed, the milliseconds from the key press being posted to
// the end of the list's first paint that shows its answer. The event loop runs as the program's
// does, asleep until something wakes it.
struct Typed {
    std::vector<double> ms;
    int unchanged = 0;    // keys whose list stayed as it was
    double runnable = 0;  // threads running or ready to run, the mean over the keys
};

Typed type_queries(QLineEdit& q, PaintedList& results, player::Finder& finder,
                   const QStringList& queries) {
    Typed out;
    bool typed = false;  // the key of this round has reached the finder
    const QMetaObject::Connection searches =
        QObject::connect(&q, &QLineEdit::textChanged, &finder, [&](const QString& text) {
            finder.search(text);
            typed = true;
        });
    long long samples = 0;
    for (const QString& query : queries) {
        q.selectAll();
        for (qsizetype at = 0; at < query.size();) {
            const qsizetype n = query.at(at).isHighSurrogate() && at + 1 < query.size() ? 2 : 1;
            const QString key = query.mid(at, n);
            at += n;
            const auto before = rows_of(results);
            QEventLoop loop;
            QElapsedTimer t;
            double painted = -1;
            bool same = false;
            typed = false;
            results.painted = [&] {
                if (typed && painted < 0 && !finder.pending()) {
                    painted = static_cast<double>(t.nsecsElapsed()) / 1e6;
                }
            };
            // Once nothing is left to do: the answer is painted, or it changed nothing. The
            // list's paint is a posted event, run in the pass after the one that listed the
            // answer: the rows (every row's text read) are compared only once a pass went by
            // without it, so a key whose list changed is not timed with the comparison.
            int idle_passes = 0;
            const QMetaObject::Connection idle =
                QObject::connect(QAbstractEventDispatcher::instance(),
                                 &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
                                     if (!typed || finder.pending()) return;
                                     if (painted >= 0) {
                                         loop.quit();
                                         return;
                                     }
                                     if (++idle_passes == 1) {
                                         QTimer::singleShot(0, &loop, [] {});
                                         return;
                                     }
                                     if (idle_passes == 2 && rows_of(results) == before) {
                                         same = true;
                                         loop.quit();
                                     }
                                 });
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            t.start();
            post_key(q, key);
            loop.exec();
            QObject::disconnect(idle);
            results.painted = nullptr;
            const int running = runnable_threads();
            if (running > 0) {
                out.runnable += running;
                ++samples;
            }
            if (same || rows_of(results) == before) {
                ++out.unchanged;
            } else if (painted >= 0) {
                out.ms.push_back(painted);
            }
        }
    }
    QObject::disconnect(searches);
    if (samples > 0) out.runnable /= static_cast<double>(samples);
    return out;
}

// A sound card that pulls at the card's pace and drops the sound.
class NullDevice : public output::Device {
public:
    std::unique_ptr<output::Stream> open(output::Pull pull) override {
        return output::open_null(std::move(pull));
    }
};

// A sound card paced like the real one: a pull of 2,646 frames every 60 ms, on its own thread;
// records how long each pull took.
class PacedDevice : public output::Device {
public:
    class Stream : public output::Stream {
    public:
        Stream(output::Pull pull, PacedDevice& dev) : pull_(std::move(pull)), dev_(dev) {
            thread_ = std::thread([this] { run(); });
        }
        ~Stream() override { close(); }
        void close() override {
            stop_ = true;
            if (thread_.joinable()) thread_.join();
        }

    private:
        void run() {
            std::vector<float> out(2646 * 2);
            auto next = std::chrono::steady_clock::now();
            while (!stop_) {
                next += std::chrono::milliseconds(60);
                const auto t0 = std::chrono::steady_clock::now();
                pull_(out.data(), 2646);
                const auto us =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                        .count();
                {
                    std::lock_guard<std::mutex> hold(dev_.lock);
                    dev_.max_us = std::max(dev_.max_us, us);
                    ++dev_.pulls;
                    if (std::chrono::steady_clock::now() > next) ++dev_.late;
                }
                std::this_thread::sleep_until(next);
            }
        }
        output::Pull pull_;
        PacedDevice& dev_;
        std::atomic<bool> stop_{false};
        std::thread thread_;
    };
    std::unique_ptr<output::Stream> open(output::Pull pull) override {
        return std::make_unique<Stream>(std::move(pull), *this);
    }
    std::mutex lock;
    double max_us = 0;
    long long pulls = 0;
    long long late = 0;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    wear_first_look();
    const long long count = argc > 1 ? std::atoll(argv[1]) : 100000;
    const double render_seconds = argc > 2 ? std::atof(argv[2]) : 300.0;
    const bool keys_only = argc > 3 && std::strcmp(argv[3], "keys") == 0;
    const int thousands = static_cast<int>(count / 1000);

    QTemporaryDir tmp;
    config::override_data_dir(tmp.filePath(QStringLiteral("data")));
    const QString root = tmp.filePath(QStringLiteral("Karaoke"));
    benchlib::make_library(root.toStdString(), count);
    services::Services services;
    db::Connection& con = db::connect(services.db_path());
    scanner::scan(con, {root});
    auto index = std::make_shared<search::Index>();
    index->build(con);
    services.set_index(index);
    services.settings().values()["library_folders"] = {root.toStdString()};

    player::Context ctx(services);
    player::UpNext up(ctx);
    player::QueueList up_list(up);
    QLabel up_title;
    up.set_widgets(&up_list, &up_title);
    up.jump = [&up](int i) { up.queue().set_index(i); };
    QLineEdit q;
    QLabel count_note;
    PaintedList results;
    player::SongList pl_list;
    results.resize(400, 700);
    up_list.resize(400, 700);
    results.show();
    up_list.show();
    q.show();
    player::Finder::Widgets w;
    w.q = &q;
    w.count = &count_note;
    w.results = &results;
    player::Finder finder(ctx, up, w);
    player::PlaylistsTab tab(ctx, up, &pl_list);

    // The catalog beside the sqlite3 program running the same query.
    const double catalog_ms = best_ms(3, [&] { kinds::build_catalog(con, {}); });
    std::printf("%s\n", qPrintable(QStringLiteral("# library: %1 files").arg(count)));
    figure(qPrintable(QStringLiteral("catalog_build_%1k_ms").arg(thousands)), catalog_ms, "ms");
    const double sqlite_ms = program_ms(
        QStringLiteral("sqlite3"),
        {services.db_path(),
         QStringLiteral("SELECT path, artist, title, brand, discid, ext FROM files WHERE status != "
                        "'broken' AND lower(ext) != '.cdg' ORDER BY lower(artist), lower(title)")});
    if (sqlite_ms >= 0) figure("sqlite3_catalog_query_ms", sqlite_ms, "ms");

    finder.warm();
    settle([&] { return finder.fresh(finder.state()); });

    // Keystrokes: each query typed a letter at a time, every prefix searched and listed.
    QStringList queries;
    for (qsizetype i = 0; i < index->songs.size() && queries.size() < 40; i += 2503) {
        const search::SongRef s = index->songs.at(i);
        queries << (s->title().section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ') +
                    s->artist().section(QLatin1Char(' '), 0, 0))
                       .toLower();
    }
    // The figures: the longest stretch the UI thread was away from its event loop for each
    // keystroke (a frame is dropped when it passes 16 ms), its CPU time, and the time until the
    // keystroke's answer is listed and painted (the search runs on a job's thread).
    const auto steps_figures = [&](const char* what, const std::vector<Step>& steps) {
        std::vector<double> longest;
        std::vector<double> cpu;
        std::vector<double> shown;
        for (const Step& st : steps) {
            longest.push_back(st.longest_ms);
            cpu.push_back(st.cpu_ms);
            shown.push_back(st.shown_ms);
        }
        for (const auto& [name, v] :
             {std::pair{"", &longest}, std::pair{"cpu_", &cpu}, std::pair{"shown_", &shown}}) {
            figure(qPrintable(QStringLiteral("finder_%1_%2k_%3median_ms")
                                  .arg(QLatin1String(what))
                                  .arg(thousands)
                                  .arg(QLatin1String(name))),
                   percentile(*v, 0.5), "ms");
            figure(qPrintable(QStringLiteral("finder_%1_%2k_%3p95_ms")
                                  .arg(QLatin1String(what))
                                  .arg(thousands)
                                  .arg(QLatin1String(name))),
                   percentile(*v, 0.95), "ms");
        }
        return longest;
    };
    std::vector<Step> keys;
    for (const QString& query : queries) {
        for (qsizetype n = 1; n <= query.size(); ++n) {
            const QString text = query.left(n);
            keys.push_back(step_of(finder, [&] { finder.search(text); }));
        }
    }
    steps_figures("keystroke", keys);

    // From a key press to the list painted with its answer, on the machine as it is and with it
    // made busy to a load of 40 (programs that compute, beside what else runs), in turns.
    {
        constexpr int kBusyLoad = 40;
        std::vector<double> quiet;
        std::vector<double> busy;
        double quiet_load = 0;
        double busy_load = 0;
        int keys_per_round = 0;
        int extra = 0;  // the programs that make the machine's load 40
        for (int round = 0; round < 4; ++round) {
            const bool loaded = round % 2 == 1;
            std::unique_ptr<LoadMaker> load;
            if (loaded) {
                load = std::make_unique<LoadMaker>(extra);
                QThread::msleep(500);  // the busy programs spread over the cores
            }
            const Typed typed = type_queries(q, results, finder, queries);
            load.reset();
            std::printf(
                "# key to screen, round %d%s: %zu keys whose list changed (%d did not), "
                "%.1f threads running (%d cores), median %.1f ms, p95 %.1f ms, "
                "max %.1f ms\n",
                round + 1, loaded ? " (made busy)" : "", typed.ms.size(), typed.unchanged,
                typed.runnable, QThread::idealThreadCount(), percentile(typed.ms, 0.5),
                percentile(typed.ms, 0.95),
                typed.ms.empty() ? 0.0 : *std::max_element(typed.ms.begin(), typed.ms.end()));
            std::vector<double>& into = loaded ? busy : quiet;
            into.insert(into.end(), typed.ms.begin(), typed.ms.end());
            (loaded ? busy_load : quiet_load) += typed.runnable / 2;
            keys_per_round = static_cast<int>(typed.ms.size());
            // The quiet round's own threads (this one) are no load of the others.
            if (!loaded)
                extra = std::max(0, kBusyLoad - static_cast<int>(std::lround(typed.runnable - 1)));
        }
        for (const auto& [what, v, load] :
             {std::tuple{"", &quiet, quiet_load}, std::tuple{"load40_", &busy, busy_load}}) {
            const QString name = QStringLiteral("finder_key_to_screen_%1k_%2")
                                     .arg(thousands)
                                     .arg(QLatin1String(what));
            figure(qPrintable(name + QStringLiteral("median_ms")), percentile(*v, 0.5), "ms");
            figure(qPrintable(name + QStringLiteral("p95_ms")), percentile(*v, 0.95), "ms");
            figure(qPrintable(name + QStringLiteral("max_ms")),
                   v->empty() ? 0.0 : *std::max_element(v->begin(), v->end()), "ms");
            figure(qPrintable(name + QStringLiteral("load")), load, "load");
        }
        figure(qPrintable(QStringLiteral("finder_key_to_screen_%1k_keys").arg(thousands)),
               keys_per_round, "keys");
    }
    if (keys_only) return 0;

    // fzf over the same labels, whole queries.
    {
        const QString labels = tmp.filePath(QStringLiteral("labels.txt"));
        QFile f(labels);
        if (f.open(QIODevice::WriteOnly)) {
            for (const kinds::Row& row : finder.state()->catalog.all) {
                f.write(row.label.toUtf8());
                f.write("\n");
            }
            f.close();
        }
        const QString fzf = QStandardPaths::findExecutable(QStringLiteral("fzf"));
        if (fzf.isEmpty()) {
            std::printf("skip: fzf is not installed\n");
        } else {
            std::vector<double> runs;
            for (const QString& query : queries.mid(0, 10)) {
                QProcess p;
                p.setStandardInputFile(labels);
                p.setStandardOutputFile(QProcess::nullDevice());
                QElapsedTimer t;
                t.start();
                p.start(fzf, {QStringLiteral("--filter"), query});
                p.waitForFinished(-1);
                runs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            }
            figure(qPrintable(QStringLiteral("fzf_filter_%1k_ms").arg(thousands)),
                   percentile(runs, 0.5), "ms");
        }
    }

    // A refresh (the Playlists tab, the search again) and a kind switch, to a filled list.
    q.setText(QString());
    // The refresh until the list shows its answer.
    const double refresh_ms = best_ms(5, [&] {
        tab.fill();
        finder.search(q.text());
        finder.warm();
        QCoreApplication::processEvents();
        while (finder.pending()) QCoreApplication::processEvents();
    });
    figure(qPrintable(QStringLiteral("player_refresh_%1k_ms").arg(thousands)), refresh_ms, "ms");
    // Kind switches as keystrokes are measured; the first figure is the longest stretch of all.
    std::vector<Step> switches;
    for (int i = 0; i < 10; ++i) {
        for (const char* k : {"karaoke", "video", "audio", "all"}) {
            switches.push_back(step_of(finder, [&] { finder.set_kind(QString::fromLatin1(k)); }));
        }
    }
    const std::vector<double> longest = steps_figures("kind_switch", switches);
    figure(qPrintable(QStringLiteral("finder_kind_switch_%1k_ms").arg(thousands)),
           *std::max_element(longest.begin(), longest.end()), "ms");

    // Up next of 2,000 songs redrawn.
    {
        QStringList two_thousand;
        const auto& all = finder.state()->catalog.all;
        for (int i = 0; i < 2000 && !all.isEmpty(); ++i) two_thousand << all[i % all.size()].path;
        up.queue().replace(two_thousand, 0, false);
        up.queue().set_index(1000);
        up.fill();  // names read once
        const double redraw = best_ms(5, [&] {
            up.fill();
            QCoreApplication::processEvents();
        });
        figure("upnext_redraw_2000_ms", redraw, "ms");
        // The same 2,000 songs added to an empty Up next, their names not read yet, until the
        // list shows them.
        up.clear();
        up.forget_titles();
        const double added = ms_of([&] {
            up.add_paths(two_thousand, std::nullopt);
            QCoreApplication::processEvents();
        });
        figure("upnext_add_2000_ms", added, "ms");
    }

    // Rapid skips: 20 Nexts in 2 s over 5-minute songs; the peak memory of the whole run.
    auto paced = std::make_shared<PacedDevice>();
    engine::Engine::Options options;
    options.device = paced;
    engine::Engine engine(options);
    engine.start_device();
    QCheckBox autoplay;
    QCheckBox xfade;
    QSpinBox xfade_s;
    autoplay.setChecked(true);
    xfade.setChecked(true);
    xfade_s.setRange(1, 12);
    xfade_s.setValue(5);
    player::Controls controls;
    controls.autoplay = &autoplay;
    controls.xfade = &xfade;
    controls.xfade_s = &xfade_s;
    player::Playback playback(ctx, up, engine, controls);
    {
        QStringList songs;
        for (int i = 0; i < 3; ++i) {
            songs << tmp.filePath(QStringLiteral("long%1.wav").arg(i));
            write_wav(songs.back(), 300.0, 220.0 * (i + 1));
        }
        QStringList queue;
        for (int i = 0; i < 21; ++i) queue << songs[i % 3];
        const long long before = read_status_bytes("VmRSS:");
        reset_peak();
        up.set_queue(queue);
        for (int i = 0; i < 20; ++i) {
            playback.next(true);
            settle([] { return false; }, 100);
        }
        settle([&] { return worker::running_jobs() == 0; });
        const long long peak = read_status_bytes("VmHWM:");
        figure("rapid_skip_peak_mb", static_cast<double>(std::max(peak, before)) / 1e6, "MB");
    }

    // The sound card's pulls while the UI drags the equaliser, steps the key, searches and
    // crossfades, for `render_seconds`.
    {
        {
            std::lock_guard<std::mutex> hold(paced->lock);
            paced->max_us = 0;
            paced->pulls = 0;
            paced->late = 0;
        }
        QElapsedTimer t;
        t.start();
        int step = 0;
        while (t.elapsed() < render_seconds * 1000) {
            ++step;
            std::vector<double> gains(10, 0.0);
            gains[step % 10] = (step % 24) - 12;
            engine.set_eq(gains, true);
            if (step % 50 == 0) engine.set_key((step / 50) % 5 - 2);
            if (step % 10 == 0) finder.search(queries[(step / 10) % queries.size()]);
            if (step % 200 == 0 && engine.pcm()) {
                engine.crossfade_to(engine.pcm(), 2.0);
            }
            playback.tick();
            settle([] { return false; }, 20);
        }
        std::lock_guard<std::mutex> hold(paced->lock);
        figure("render_wait_max_us", paced->max_us, "us");
        figure("render_late_pulls", static_cast<double>(paced->late), "pulls");
    }
    engine.close();

    // The Player page (as the player-page benchmark measures it: the page alone at 1280 x 720,
    // a karaoke song playing with its lyrics shown) with 2,000 songs in Up next: the UI thread's
    // CPU time per second.
    {
        app::MainWindow window(services);
        window.load_library();
        settle([&] { return window.ready(); });
        player_page::PlayerPage::Options o;
        o.engine.device = std::make_shared<NullDevice>();
        player_page::PlayerPage page(window.services(), window, o);
        page.resize(1280, 720);
        page.show();
        // A karaoke song: its music and CD+G pictures of the same name, a still picture.
        const QString song = tmp.filePath(QStringLiteral("busy.wav"));
        write_wav(song, 120.0, 330.0);
        QFile graphics(tmp.filePath(QStringLiteral("busy.cdg")));
        if (graphics.open(QIODevice::WriteOnly)) {
            QByteArray packets(24 * 300 * 120, '\0');
            packets[0] = char(0x09);  // a memory preset
            packets[1] = char(1);
            packets[4] = char(1);
            graphics.write(packets);
            graphics.close();
        }
        page.ops().play_now(song);
        settle([&] { return page.engine().playing(); }, 60000);
        QStringList two_thousand;
        const auto& all = finder.state()->catalog.all;
        for (int i = 0; i < 2000 && !all.isEmpty(); ++i) two_thousand << all[i % all.size()].path;
        QMimeData mime;
        player::put_paths(mime, two_thousand);
        if (auto* list = qobject_cast<player::QueueList*>(page.up())) {
            list->drop(mime, list->count(), false);
        }
        settle([] { return false; }, 1000);
        const double cpu0 = thread_cpu_ms();
        settle([] { return false; }, 10000);
        figure("player_busy_upnext_2000_ms_per_s", (thread_cpu_ms() - cpu0) / 10.0, "ms/s");
    }
    return 0;
}
