// Figures of the Player page (widgets drawn without a screen, offscreen platform):
//   cdg_view_frame_us          a CD+G view tick that brings a new picture, plus its smooth paint
//                              of the whole view at 1280 x 922 (mean over a 5-minute song made
//                              here)
//   ffmpeg_cdg_frame_us        ffmpeg decoding the same file and scaling it to 1280 x 922
//                              (bilinear, one thread): its CPU time / the frames it made, over
//                              the song's first minute
//   cdg_view_tick_us           a tick with no new picture
//   player_busy_ms_per_s       UI-thread CPU time per second over 10 s: the page at 1280 x 720,
//                              a CD+G song playing on the null device with the lyrics shown
//   player_busy_mini_ms_per_s  the same with the mini player up (the main window hidden)
//   player_idle_busy_ms_per_s  the page shown with nothing playing
//   player_page_build_ms       building the page beside a loaded library of 100,000 files
//                              (bench/make_library), the sound device apart
//   player_device_open_ms      opening the sound device during that build
//   player_page_ui_stall_max_ms  the longest time the UI thread could not answer an event
//                              (stall_meter.h) while the user works the page beside that library,
//                              a CD+G song playing with its lyrics shown: queries typed into the
//                              finder a key at a time at a typist's pace, each kind button
//                              pressed, the first result added to Up next
//   player_page_ui_stall_load  the machine's one-minute load average after that round
//   player_page_load40_ui_stall_max_ms  the same round with the machine made busy to a load of
//                              40 (programs that compute, beside what else runs; bench_load.h)
//   player_page_load40_ui_stall_load  the threads running or ready to run over that round, on
//                              average (the load of those moments)
// bench_player_page --quick skips the 100,000-file library (the build figures use an empty one);
// bench_player_page stalls runs only the ui_stall rounds. With VELMORA_TURN_LOG_MS=n every event
// the UI thread took over n ms is written to standard error (stall_meter.h).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "bench_load.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "first_look.h"
#include "make_library.h"
#include "player/cdg.h"
#include "player/engine.h"
#include "player/output.h"
#include "stall_meter.h"
#include "ui/pages/player/cdg_view.h"
#include "ui/pages/player/mini_player.h"
#include "ui/pages/player/player_page.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "wav.h"

namespace {

constexpr int kSongSeconds = 300;

// ---- A 5-minute karaoke graphics track ----------------------------------------------------------

QByteArray packet(int instruction, std::initializer_list<int> data) {
    QByteArray p(24, '\0');
    p[0] = 9;
    p[1] = static_cast<char>(instruction);
    int j = 4;
    for (int d : data) p[j++] = static_cast<char>(d);
    return p;
}

QByteArray tile(int c0, int c1, int row, int col, bool xor_mode, int pattern) {
    QByteArray p = packet(xor_mode ? 38 : 6, {c0, c1, row, col});
    for (int k = 0; k < 12; ++k) p[8 + k] = static_cast<char>((pattern >> (k % 6)) & 0x3F);
    return p;
}

// As a karaoke track runs: a colour table, a cleared screen for each of 30 pages of lyrics (one
// every 10 s), each page's lines written tile by tile, then wiped in the highlight colour one
// tile at a time (XOR), so most moments of the song change a few tiles.
QByteArray make_cdg() {
    QByteArray out;
    const int packets = kSongSeconds * cdg::PER_SEC;
    out.reserve(packets * 24);
    out += packet(30, {0, 0, 0x3F, 0x3F, 0x30, 0x0F, 0x0C, 0x30, 0, 0x3F, 0x3F, 0x00, 0, 0, 0, 0});
    for (int i = 1; i < packets; ++i) {
        const int page = i % 3000;
        if (page == 0) {
            out += packet(1, {0, 0});  // memory preset: a new page
        } else if (page < 600 && page % 2 == 0) {
            const int n = page / 2;  // 300 tiles: 4 lines of 48
            out += tile(0, 1, 4 + (n / 48) * 3, 1 + n % 48, false, n * 7);
        } else if (page >= 600 && page % 12 == 0) {
            const int n = (page - 600) / 12;  // the wipe, 200 tiles over 8 s
            out += tile(0, 3, 4 + (n / 48 % 4) * 3, 1 + n % 48, true, 0x3F);
        } else {
            out += QByteArray(24, '\0');
        }
    }
    return out;
}

// ---- The CD+G view alone ------------------------------------------------------------------------

void cdg_view_figures(const QByteArray& data) {
    auto decoder = std::make_shared<cdg::CDG>(data);
    double at = 0.0;
    player_page::CdgView view([&] { return at; }, [] {});
    view.resize(1280, 922);
    view.show();
    view.set_cdg(decoder);
    QCoreApplication::processEvents();
    double frame_ns = 0.0;
    int frames = 0;
    double still_ns = 0.0;
    int stills = 0;
    for (int k = 0; k < kSongSeconds * 30; ++k) {
        at = k / 30.0;
        const std::int64_t before = view.built_version();
        QElapsedTimer t;
        t.start();
        view.tick();
        if (view.built_version() != before) {
            view.repaint();  // the whole view, scaled smoothly
            frame_ns += static_cast<double>(t.nsecsElapsed());
            ++frames;
        } else {
            still_ns += static_cast<double>(t.nsecsElapsed());
            ++stills;
        }
    }
    figure("cdg_view_frame_us", frame_ns / std::max(frames, 1) / 1e3, "us");

    // ffmpeg on the same file, scaled the same way, on one thread; its first minute is enough
    // for a time per frame.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("song.cdg"));
    QFile out(file);
    if (out.open(QIODevice::WriteOnly)) out.write(data);
    out.close();
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::printf("skip: ffmpeg is not installed\n");
    } else {
        QProcess proc;
        const double cpu0 = children_cpu_ms();
        proc.start(ffmpeg, {"-hide_banner", "-nostats", "-threads", "1", "-filter_threads", "1",
                            "-f", "cdg", "-i", file, "-t", "60", "-vf",
                            "scale=1280:922:flags=bilinear", "-threads", "1", "-f", "null", "-"});
        proc.waitForFinished(-1);
        const double cpu = children_cpu_ms() - cpu0;
        const QString log = QString::fromLocal8Bit(proc.readAllStandardError());
        const auto m = QRegularExpression(QStringLiteral("frame=\\s*(\\d+)")).globalMatch(log);
        qint64 made = 0;
        for (auto it = m; it.hasNext();) made = it.next().captured(1).toLongLong();
        if (proc.exitCode() != 0 || made == 0) {
            std::printf("skip: ffmpeg failed on the CD+G file\n");
        } else {
            figure("ffmpeg_cdg_frame_us", cpu * 1e3 / static_cast<double>(made), "us");
        }
    }
    figure("cdg_view_tick_us", still_ns / std::max(stills, 1) / 1e3, "us");
}

// ---- The whole page -----------------------------------------------------------------------------

// The system's output, with the time its opening took.
class TimedDevice : public output::Device {
public:
    std::unique_ptr<output::Stream> open(output::Pull pull) override {
        QElapsedTimer t;
        t.start();
        auto stream = real_->open(std::move(pull));
        open_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        return stream;
    }
    double open_ms = 0.0;

private:
    std::shared_ptr<output::Device> real_ = output::system_device();
};

// Always the null output: the same pace as a sound card, the sound dropped.
class NullDevice : public output::Device {
public:
    std::unique_ptr<output::Stream> open(output::Pull pull) override {
        return output::open_null(std::move(pull));
    }
};

// Playback as far as these figures need it: the engine's clock and a shown lyrics screen.
class EnginePlayback : public player_page::Operations {
public:
    explicit EnginePlayback(player_page::PlayerPage& page) : page_(page) {}
    double position() const override { return page_.engine().position(); }
    double duration() const override { return page_.engine().duration(); }

private:
    player_page::PlayerPage& page_;
};

engine::Song make_song() {
    auto pcm = std::make_shared<engine::Pcm>();
    const std::size_t frames = static_cast<std::size_t>(kSongSeconds) * engine::RATE;
    pcm->samples.resize(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v =
            0.3f * static_cast<float>(std::sin(2.0 * 3.14159265 * 220.0 * i / engine::RATE) +
                                      0.5 * std::sin(2.0 * 3.14159265 * 3100.0 * i / engine::RATE));
        pcm->samples[2 * i] = pcm->samples[2 * i + 1] = v;
    }
    return pcm;
}

// UI-thread CPU milliseconds per second while the event loop runs for `seconds`.
double busy_ms_per_s(int seconds) {
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    const double cpu0 = thread_cpu_ms();
    loop.exec();
    return (thread_cpu_ms() - cpu0) / seconds;
}

void busy_figures(app::MainWindow& window, const QByteArray& data) {
    player_page::PlayerPage::Options o;
    o.operations = [](player_page::PlayerPage& page) {
        return std::make_unique<EnginePlayback>(page);
    };
    o.engine.device = std::make_shared<NullDevice>();
    {
        player_page::PlayerPage idle(window.services(), window, o);
        idle.resize(1280, 720);
        idle.show();
        busy_ms_per_s(1);
        figure("player_idle_busy_ms_per_s", busy_ms_per_s(10), "ms/s");
    }
    player_page::PlayerPage page(window.services(), window, o);
    page.resize(1280, 720);
    page.show();
    page.engine().load(make_song());
    page.engine().set_playing(true);
    page.cdgview()->set_cdg(std::make_shared<cdg::CDG>(data));
    page.screen()->setCurrentWidget(page.cdgview());
    busy_ms_per_s(1);
    figure("player_busy_ms_per_s", busy_ms_per_s(10), "ms/s");
    page.show_mini();
    busy_ms_per_s(1);
    figure("player_busy_mini_ms_per_s", busy_ms_per_s(10), "ms/s");
    if (page.mini()) page.mini()->close();
    page.engine().set_playing(false);
}

// Runs the event loop for `ms`.
void pause_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Stall {
    double worst_ms = 0;
    double runnable = 0;
};

// The page beside the loaded library, a CD+G song playing with its lyrics shown, as the user
// works it: queries typed into the finder a key at a time (eight keys a second), each kind
// button pressed, the first result added to Up next. The longest hold of the UI thread.
Stall page_stall(app::MainWindow& window, const QByteArray& data) {
    player_page::PlayerPage::Options o;  // the page's own finder, Up next and playback
    o.engine.device = std::make_shared<NullDevice>();
    player_page::PlayerPage page(window.services(), window, o);
    page.resize(1280, 720);
    page.show();
    // A karaoke song played from Up next: its music and its CD+G lyrics of the same name.
    QTemporaryDir dir;
    const QString song = dir.filePath(QStringLiteral("busy.wav"));
    write_wav(song, kSongSeconds);
    QFile graphics(dir.filePath(QStringLiteral("busy.cdg")));
    if (graphics.open(QIODevice::WriteOnly)) graphics.write(data);
    graphics.close();
    page.ops().play_now(song);
    for (int i = 0; i < 600 && !page.engine().playing(); ++i) pause_ms(50);
    // The finder's lists for this library, worked out in the background, land first.
    for (int i = 0; i < 600 && page.results()->count() == 0; ++i) pause_ms(50);
    pause_ms(500);
    StallMeter stall;
    QLineEdit* q = page.q();
    for (const char* query :
         {"love the", "home be", "blue sa", "crazy ro", "fire an", "heart", "mon", "b"}) {
        q->selectAll();
        for (const char* c = query; *c != 0; ++c) {
            const QString key = QString(QLatin1Char(*c));
            const int code = *c == ' ' ? int(Qt::Key_Space) : int(QChar(*c).toUpper().unicode());
            QCoreApplication::postEvent(q,
                                        new QKeyEvent(QEvent::KeyPress, code, Qt::NoModifier, key));
            pause_ms(125);
        }
        pause_ms(250);
    }
    // A click, as the event loop delivers it.
    const auto click = [](QPushButton* b) {
        if (b) QMetaObject::invokeMethod(b, &QPushButton::click, Qt::QueuedConnection);
    };
    for (const char* kind : {"karaoke", "video", "audio", "all"}) {
        click(page.kind_btns().value(QLatin1String(kind)));
        pause_ms(400);
    }
    click(page.queue_btn());
    pause_ms(500);
    std::fprintf(stderr, "%d results, %d in Up next\n", page.results()->count(),
                 page.up()->count());
    const Stall out{stall.worst(), stall.runnable()};
    page.stop_now();
    return out;
}

// The page_stall round on the machine as it is, then made busy to a load of 40: programs that
// compute, as many as the other programs' threads fall short of 40. Prints the ui_stall
// figures.
void stall_figures(app::MainWindow& window, const QByteArray& data) {
    std::fprintf(stderr, "# quiet round\n");
    const Stall quiet = page_stall(window, data);
    figure("player_page_ui_stall_max_ms", quiet.worst_ms, "ms");
    figure("player_page_ui_stall_load", load_average(), "load");
    constexpr int kBusyLoad = 40;
    const int others = other_runnable_threads();
    const int extra = std::max(0, kBusyLoad - others);
    Stall busy;
    {
        LoadMaker load(extra);
        QThread::msleep(500);  // the busy programs spread over the cores
        std::fprintf(stderr, "# busy round\n");
        busy = page_stall(window, data);
    }
    std::fprintf(stderr, "busy round: %d programs added to %d threads of others\n", extra, others);
    figure("player_page_load40_ui_stall_max_ms", busy.worst_ms, "ms");
    figure("player_page_load40_ui_stall_load", busy.runnable, "load");
}

void build_figures(app::MainWindow& window) {
    double best = 1e300;
    double device = 0.0;
    for (int i = 0; i < 3; ++i) {
        auto timed = std::make_shared<TimedDevice>();
        player_page::PlayerPage::Options o;
        o.engine.device = timed;
        QElapsedTimer t;
        t.start();
        auto page = std::make_unique<player_page::PlayerPage>(window.services(), window, o);
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6 - timed->open_ms;
        if (ms < best) {
            best = ms;
            device = timed->open_ms;
        }
    }
    figure("player_page_build_ms", best, "ms");
    figure("player_device_open_ms", device, "ms");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool stalls_only = argc > 1 && std::strcmp(argv[1], "stalls") == 0;
    QTemporaryDir work;
    if (!work.isValid()) return 1;
    qputenv("ORVALE_DATA", work.path().toUtf8());
    TimedApplication application(argc, argv);
    wear_first_look();
    config::override_data_dir(QDir(work.path()).filePath(QStringLiteral("VelmoraLibrary")));

    const QByteArray data = make_cdg();
    if (!stalls_only) cdg_view_figures(data);

    if (!quick) {
        const QString root = work.filePath(QStringLiteral("Karaoke"));
        benchlib::make_library(root.toStdString(), 100000);
        db::Connection& con = db::connect(config::DB_PATH());
        scanner::scan(con, {root});
    }
    services::Services services;
    app::MainWindow window(services);
    {
        QEventLoop loop;
        QObject::connect(&window, &app::MainWindow::library_ready, &loop, &QEventLoop::quit);
        window.load_library();
        if (!window.ready()) loop.exec();
    }
    if (stalls_only) {
        stall_figures(window, data);
        return 0;
    }
    busy_figures(window, data);
    stall_figures(window, data);
    build_figures(window);
    return 0;
}
