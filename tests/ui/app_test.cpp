#include "ui/entry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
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

#include "config.h"
#include "core/db.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "support/message_boxes.h"
#include "support/qt_print.h"
#include "support/tempdir.h"
#include "ui/app.h"
#include "ui/services.h"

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

}  // namespace
