#include "ui/shell/entry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "platform/platform.h"
#include "support/message_boxes.h"
#include "support/qt_print.h"
#include "support/tempdir.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"

namespace entry_test {

// A stand-in for the user interface that fails while its window is being built.
[[gnu::noinline]] int build_window_fails(int, char**) {
    throw std::runtime_error("the main window could not be built");
}

}  // namespace entry_test

namespace {

using testsupport::TempDir;

const QString kIntro =
    QStringLiteral("Something went wrong and the app had to close.\n\nDetails were saved to:\n");

TEST(CrashBox, TextNamesTheLogAndEndsWithTheReport) {
    const QString log = QStringLiteral("C:\\Users\\dj\\AppData\\Local\\VelmoraLibrary\\log.txt");
    const QString short_report = QStringLiteral("Stack:\n  at f\nValueError: bad");
    EXPECT_EQ(entry::crash_text(log, short_report),
              kIntro + log + QStringLiteral("\n\n") + short_report);

    // A long report shows only its last 800 characters, which hold the error line.
    QString long_report;
    for (int i = 0; i < 100; ++i) long_report += QStringLiteral("  at frame_%1 (x+0x1)\n").arg(i);
    long_report += QStringLiteral("db::Error: database is locked");
    ASSERT_GT(long_report.size(), 800);
    const QString text = entry::crash_text(log, long_report);
    EXPECT_EQ(text, kIntro + log + QStringLiteral("\n\n") + long_report.right(800));
    EXPECT_TRUE(text.endsWith(QStringLiteral("db::Error: database is locked")));

    // Exactly 800 is shown whole; a character beyond the 16-bit range counts as one.
    const QString exact = QString(800, QLatin1Char('x'));
    EXPECT_EQ(entry::crash_text(log, exact), kIntro + log + QStringLiteral("\n\n") + exact);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString wide = QStringLiteral("ab") + emoji + QString(799, QLatin1Char('y'));
    EXPECT_EQ(entry::crash_text(log, wide),
              kIntro + log + QStringLiteral("\n\n") + emoji + QString(799, QLatin1Char('y')));
}

using testsupport::close_next_box;

TEST(Entry, ErrorEscapingRunIsReportedAndShownAndGivesOne) {
    const auto seen = close_next_box();
    char name[] = "velmora-library";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    const int code = entry::main(1, argv, entry_test::build_window_fails);
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());

    EXPECT_EQ(code, 1);
    // The full report goes to standard error: the thrower's stack, then type and message.
    EXPECT_TRUE(err.contains(QStringLiteral("entry_test::build_window_fails")))
        << err.toStdString();
    const QString last_line =
        QStringLiteral("\nstd::runtime_error: the main window could not be built\n");
    ASSERT_TRUE(err.contains(last_line)) << err.toStdString();
    // The thrower is the innermost frame, just above the error line.
    const QString before = err.left(err.indexOf(last_line));
    EXPECT_TRUE(before.mid(before.lastIndexOf(QLatin1Char('\n')))
                    .contains(QStringLiteral("entry_test::build_window_fails")));

    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(seen->title, QStringLiteral("Velmora Library"));
    EXPECT_EQ(seen->icon, QMessageBox::Critical);
    EXPECT_EQ(seen->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(seen->format, Qt::PlainText);  // the report quotes outside text
    const QString log = paths::join(config::DATA_DIR(), QStringLiteral("log.txt"));
    EXPECT_TRUE(seen->text.startsWith(kIntro + log + QStringLiteral("\n\n")))
        << seen->text.toStdString();
    EXPECT_TRUE(seen->text.endsWith(
        QStringLiteral("std::runtime_error: the main window could not be built")));
    // With a console nothing was redirected, so no log was opened.
    EXPECT_FALSE(QFileInfo::exists(log));
}

TEST(Entry, RunResultBecomesTheExitCode) {
    char name[] = "velmora-library";
    char* argv[] = {name, nullptr};
    int seen_argc = 0;
    EXPECT_EQ(entry::main(1, argv, [&](int argc, char**) { return seen_argc = argc, 0; }), 0);
    EXPECT_EQ(seen_argc, 1);
    EXPECT_EQ(entry::main(1, argv, [](int, char**) { return 3; }), 3);
}

TEST(Entry, RedirectedOutputReachesTheLogWithCrLfAndNothingIsLost) {
    TempDir dir;
    const QString log = dir.write(QStringLiteral("log.txt"), "earlier run\r\n");
    // In a child process: both streams into the log, many lines, then out without stdio's own
    // flushing at exit, so only the drain can have written the rest.
    EXPECT_EXIT(
        {
            platform::redirect_output(log);
            for (int i = 0; i < 2000; ++i) std::printf("out %d\n", i);
            std::fprintf(stderr, "err line\n");
            std::cout << "cout line" << std::endl;
            std::cerr << "two\nlines\n";
            std::printf("no end");
            platform::flush_output();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    QByteArray expected = "earlier run\r\n";
    for (int i = 0; i < 2000; ++i) expected += "out " + QByteArray::number(i) + "\r\n";
    expected += "err line\r\ncout line\r\ntwo\r\nlines\r\nno end";
    EXPECT_EQ(dir.read(QStringLiteral("log.txt")), expected);
}

#ifndef _WIN32  // threads are counted through /proc
// A process started meanwhile may hold the log's pipe open for longer: the drain waits a little
// for it, then its thread is joined, not left running. The child exits 0 only when the drain's
// thread is gone and what came before reached the log.
TEST(Entry, TheLogDrainIsJoinedEvenWhileAChildHoldsItsPipe) {
    TempDir dir;
    const QString log = dir.file(QStringLiteral("log.txt"));
    EXPECT_EXIT(
        {
            const auto threads = [] { return QDir(QStringLiteral("/proc/self/task")).count(); };
            const auto before = threads();
            platform::redirect_output(log);
            std::printf("before the child\n");
            if (std::system("sleep 3 &") != 0) std::_Exit(3);
            platform::flush_output();
            std::_Exit(threads() == before ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(dir.read(QStringLiteral("log.txt")), QByteArray("before the child\r\n"));
}
#endif

#ifndef _WIN32  // the child's descriptors are closed with the POSIX calls
// Starts the program with standard output and standard error closed, as a windowed program
// started without a console, and returns once its log has grown past `size` (or after 20 s).
qint64 start_without_console_until_log_grows(const QString& base, const QString& log, qint64 size) {
    QProcess program;
    program.setProgram(QStringLiteral(VELMORA_EXE));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVALE_DATA"), base);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));  // something to log
    program.setProcessEnvironment(env);
    program.setChildProcessModifier([] {
        ::close(1);
        ::close(2);
    });
    program.start();
    EXPECT_TRUE(program.waitForStarted(10000));
    QDeadlineTimer deadline(20000);
    while (QFileInfo(log).size() <= size && !deadline.hasExpired() &&
           program.state() == QProcess::Running) {
        QThread::msleep(50);
    }
    QThread::msleep(200);  // let a line being written land
    program.kill();
    program.waitForFinished(10000);
    return QFileInfo(log).size();
}

// A library database that cannot be opened is set aside at start, and the user is told where it
// went once the library has loaded, in plain text.
TEST(MainWindow, SaysWhereAnUnusableDatabaseWent) {
    TempDir data;
    config::override_data_dir(data.path());
    data.write(QStringLiteral("library.db"), QByteArray(8192, 'x'));
    services::Services services;
    app::MainWindow window(services);
    const auto seen = close_next_box();
    QSignalSpy ready(&window, &app::MainWindow::library_ready);
    ASSERT_TRUE(ready.wait(10000));
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(seen->title, QStringLiteral("Library"));
    EXPECT_EQ(seen->format, Qt::PlainText);
    EXPECT_TRUE(seen->text.startsWith(QStringLiteral(
        "Your library database couldn't be opened, so a new, empty one was made. The old one "
        "was kept as \"library.db.unreadable-")))
        << seen->text.toStdString();
    EXPECT_EQ(db::get_meta(db::connect(services.db_path()), QStringLiteral("no_mac_sidecars"), {}),
              QStringLiteral("1"));
}

TEST(Entry, WithoutConsoleOutputIsAppendedToTheLog) {
    TempDir base;
    const QString log = base.file(QStringLiteral("VelmoraLibrary/log.txt"));
    const qint64 first = start_without_console_until_log_grows(base.path(), log, 0);
    ASSERT_TRUE(QFileInfo::exists(log));
    ASSERT_GT(first, 0);
    const QByteArray after_first = base.read(QStringLiteral("VelmoraLibrary/log.txt"));

    const qint64 second = start_without_console_until_log_grows(base.path(), log, first);
    EXPECT_GT(second, first);
    const QByteArray after_second = base.read(QStringLiteral("VelmoraLibrary/log.txt"));
    EXPECT_TRUE(after_second.startsWith(after_first));  // earlier content stays
    // Every line end is CR LF.
    for (qsizetype i = after_second.indexOf('\n'); i >= 0; i = after_second.indexOf('\n', i + 1)) {
        ASSERT_TRUE(i > 0 && after_second[i - 1] == '\r') << "bare line end at " << i;
    }
}

#endif

// The message filter: media chatter and debug output are dropped, the rest is written as it is.
TEST(QuietFilter, DropsMediaChatterAndDebugAndWritesTheRestAsItIs) {
    struct Case {
        QtMsgType kind;
        const char* category;
        QString text;
        const char* written;
    };
    const Case cases[] = {
        {QtWarningMsg, "default", QStringLiteral("FFmpeg: decoder gave up"), ""},
        {QtCriticalMsg, nullptr, QStringLiteral("libav says FFmpeg"), ""},
        {QtWarningMsg, "default", QStringLiteral("ffmpeg in lower case"), "ffmpeg in lower case\n"},
        {QtWarningMsg, "qt.multimedia", QStringLiteral("no device"), ""},
        {QtWarningMsg, "qt.multimedia.ffmpeg", QStringLiteral("no device"), ""},
        {QtWarningMsg, "qt.multimediax", QStringLiteral("no device"), ""},
        {QtDebugMsg, "default", QStringLiteral("debugging"), ""},
        {QtWarningMsg, nullptr, QStringLiteral("plain warning"), "plain warning\n"},
        {QtWarningMsg, "", QStringLiteral("two ends\n"), "two ends\n\n"},
        {QtInfoMsg, "qt.qpa", QStringLiteral("info"), "info\n"},
        {QtCriticalMsg, "default", QStringLiteral("crit \u00e9"), "crit \xc3\xa9\n"},
    };
    for (const Case& c : cases) {
        const QMessageLogContext ctx(nullptr, 0, nullptr, c.category);
        testing::internal::CaptureStderr();
        app::quiet(c.kind, ctx, c.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written) << c.text.toStdString();
    }
}

TEST(QuietFilter, EnvironmentKeepsTheUsersOwnSettings) {
    const QByteArray keep_rules = qgetenv("QT_LOGGING_RULES");
    const QByteArray keep_hw = qgetenv("QT_DISABLE_HW_TEXTURES_CONVERSION");
    qunsetenv("QT_LOGGING_RULES");
    qunsetenv("QT_DISABLE_HW_TEXTURES_CONVERSION");
    qputenv("QT_FFMPEG_DEBUG", "1");
    app::prepare_environment();
    EXPECT_EQ(qgetenv("QT_LOGGING_RULES"), "qt.multimedia*=false");
    EXPECT_EQ(qgetenv("QT_DISABLE_HW_TEXTURES_CONVERSION"), "1");
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_FFMPEG_DEBUG"));

    qputenv("QT_LOGGING_RULES", "my.rules=true");
    qputenv("QT_DISABLE_HW_TEXTURES_CONVERSION", "0");
    qputenv("QT_FFMPEG_DEBUG", "");
    app::prepare_environment();
    EXPECT_EQ(qgetenv("QT_LOGGING_RULES"), "my.rules=true");
    EXPECT_EQ(qgetenv("QT_DISABLE_HW_TEXTURES_CONVERSION"), "0");
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_FFMPEG_DEBUG"));
    qputenv("QT_LOGGING_RULES", keep_rules);
    qputenv("QT_DISABLE_HW_TEXTURES_CONVERSION", keep_hw);
}

}  // namespace

namespace shell_test {

[[gnu::noinline]] void broken_action() { throw std::runtime_error("the action failed"); }

}  // namespace shell_test

namespace {

// A receiver whose handler fails on its first event, as a page's action may.
class FailingOnce : public QObject {
public:
    int handled = 0;
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        if (++handled == 1) shell_test::broken_action();
        return true;
    }
};

// An error out of an event handler stops that action; it is printed with its trace and the next
// event is handled again.
TEST(UiActions, AnErrorInAnActionIsPrintedAndTheProgramGoesOn) {
    FailingOnce receiver;
    QEvent first(QEvent::User);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(app::deliver(&receiver, &first));
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(err.contains(QStringLiteral("shell_test::broken_action"))) << err.toStdString();
    EXPECT_TRUE(err.endsWith(QStringLiteral("std::runtime_error: the action failed\n")))
        << err.toStdString();
    QEvent second(QEvent::User);
    EXPECT_TRUE(app::deliver(&receiver, &second));
    EXPECT_EQ(receiver.handled, 2);
}

// Quitting while a job runs: the job is asked to stop and the program ends within the wait
// with the loop's exit code, whether the job stops (destructors then run, sanitizers see a clean
// end) or not (the process ends without them).
TEST(Quit, QuittingWhileAJobRunsEndsWithinTheWait) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool stops : {true, false}) {
        QElapsedTimer took;
        took.start();
        EXPECT_EXIT(
            {
                int code = 1;
                {
                    // The child's own data folder lies in this run's folder, which is removed
                    // even when the child ends without its destructors.
                    services::Services services;
                    app::MainWindow window(services);
                    auto* job = new worker::Job(services, [stops](worker::Job& j) {
                        while (!(stops && j.stopped())) QThread::msleep(5);
                        return QVariant();
                    });
                    job->start();
                    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                    code = QCoreApplication::exec();
                    app::end_jobs(services, code, 2000);
                }
                std::exit(code);
            },
            testing::ExitedWithCode(0), "")
            << (stops ? "a job that stops" : "a job that does not stop");
        EXPECT_LT(took.elapsed(), 8000);
    }
}

}  // namespace
