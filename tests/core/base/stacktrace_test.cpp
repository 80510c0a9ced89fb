/*
 * Throws errors from functions with known names and looks for those names in the text that
 * stacktrace produces. A report made in a handler must show the stack as it was at the throw,
 * although those frames are gone by then. For errors not thrown on the current thread it shows the
 * current stack instead. The last line of a report carries the error's type and message.
 */
#include "core/base/stacktrace.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <stdexcept>
#include <string>
#include <thread>

namespace stacktrace_test {

// A type of the program's own, so the reports have to show its name with the namespace.
class DiskTrouble : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Not inlined and with external names, so the program's symbols name them in the stack.
[[gnu::noinline]] void deep_thrower_of_disk_trouble() { throw DiskTrouble("no room on D:"); }
[[gnu::noinline]] void calls_the_thrower() { deep_thrower_of_disk_trouble(); }

// Its own name is what the fallback report must contain, so it has to keep a frame of its own.
[[gnu::noinline]] QString report_of_unthrown(const std::exception& e) {
    return stacktrace::report(e);
}

// An int is not a std::exception, so there is no message to report and only the stack tells where
// it came from.
[[gnu::noinline]] QString unknown_report_after_unwinding() {
    try {
        throw 42;
    } catch (...) {
        return stacktrace::report_unknown();
    }
}

[[gnu::noinline]] QString current_stack() { return stacktrace::current(); }

QString report_after_unwinding() {
    try {
        calls_the_thrower();
    } catch (const std::exception& e) {
        return stacktrace::report(e);
    }
    // Reached only if nothing was thrown. The empty text splits into a single line, which fails
    // the caller's check for at least three.
    return {};
}

}  // namespace stacktrace_test

namespace {

using stacktrace_test::DiskTrouble;

TEST(Stacktrace, ReportHasTheThrowSiteAndEndsWithTypeAndMessage) {
    const QString report = stacktrace_test::report_after_unwinding();
    const QStringList lines = report.split(QLatin1Char('\n'));
    // Two frames and the closing line at the least; the checks below index from the end of the
    // list.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.back(), QStringLiteral("stacktrace_test::DiskTrouble: no room on D:"));
    // The throwing function is gone from the stack when the report is made, yet it is named,
    // innermost last: just above the last line, below its caller.
    const qsizetype thrower = report.indexOf(QStringLiteral("deep_thrower_of_disk_trouble"));
    const qsizetype caller = report.indexOf(QStringLiteral("calls_the_thrower"));
    // indexOf gives -1 for a missing name, and a missing caller would then pass the order check
    // below. Both must be found first.
    ASSERT_GE(thrower, 0) << report.toStdString();
    ASSERT_GE(caller, 0) << report.toStdString();
    EXPECT_LT(caller, thrower);
    EXPECT_TRUE(lines[lines.size() - 2].contains(QStringLiteral("deep_thrower_of_disk_trouble")))
        << report.toStdString();
}

TEST(Stacktrace, ErrorNotThrownHereFallsBackToTheCurrentStack) {
    // An error made but never thrown (or thrown on another thread) has no recorded stack.
    const DiskTrouble never_thrown("made by hand");
    const QString report = stacktrace_test::report_of_unthrown(never_thrown);
    EXPECT_TRUE(report.endsWith(QStringLiteral("\nstacktrace_test::DiskTrouble: made by hand")));
    EXPECT_TRUE(report.contains(QStringLiteral("report_of_unthrown"))) << report.toStdString();
    // The reporting function leaves its own frames out. The helper's name does not match this
    // text, as its namespace is stacktrace_test.
    EXPECT_FALSE(report.contains(QStringLiteral("stacktrace::report"))) << report.toStdString();

    // The exception_ptr keeps the error alive after its thread has ended, and join() makes it
    // ready to read here. Rethrowing it on this thread must not bring back the name of the
    // function that threw it on the other one.
    std::exception_ptr carried;
    std::thread([&] {
        try {
            stacktrace_test::calls_the_thrower();
        } catch (...) {
            carried = std::current_exception();
        }
    }).join();
    try {
        std::rethrow_exception(carried);
    } catch (const std::exception& e) {
        const QString text = stacktrace::report(e);
        EXPECT_TRUE(text.endsWith(QStringLiteral("DiskTrouble: no room on D:")));
        EXPECT_FALSE(text.contains(QStringLiteral("deep_thrower_of_disk_trouble")));
    }
}

TEST(Stacktrace, TypeNamesAndUnknownErrors) {
    EXPECT_EQ(stacktrace::type_name(std::runtime_error("x")), QStringLiteral("std::runtime_error"));
    EXPECT_EQ(stacktrace::type_name(std::out_of_range("x")), QStringLiteral("std::out_of_range"));
    const QString report = stacktrace_test::unknown_report_after_unwinding();
    const QStringList lines = report.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.back(), QStringLiteral("unknown error: (no details)"));
    EXPECT_TRUE(lines[lines.size() - 2].contains(QStringLiteral("unknown_report_after_unwinding")))
        << report.toStdString();
}

TEST(Stacktrace, GuardedLogsWhatItsWorkThrowsAndGoesOn) {
    // Capturing has to start before the guarded calls, whose log goes to stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(stacktrace::guarded([] { return 7; }), 7);
    // When the work throws, the caller gets an empty value of the work's return type: 0 for int,
    // an empty string for QString. Work that returns nothing is accepted too.
    EXPECT_EQ(stacktrace::guarded([]() -> int { throw DiskTrouble("no room on D:"); }), 0);
    EXPECT_EQ(stacktrace::guarded([]() -> QString { throw 42; }), QString());
    stacktrace::guarded([] { stacktrace_test::calls_the_thrower(); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("stacktrace_test::DiskTrouble: no room on D:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("unknown error: (no details)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("deep_thrower_of_disk_trouble"), std::string::npos) << log;
}

TEST(Stacktrace, CurrentIsOutermostFirst) {
    const QString stack = stacktrace_test::current_stack();
    // Without trimming, a final line break would leave an empty last entry instead of the
    // innermost frame.
    const QStringList lines = stack.trimmed().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.back().contains(QStringLiteral("stacktrace_test::current_stack")))
        << stack.toStdString();
    // The space and the bracket keep longer names that merely contain "main" from matching.
    const qsizetype main_frame = stack.indexOf(QStringLiteral(" main ("));
    ASSERT_GE(main_frame, 0) << stack.toStdString();
    EXPECT_LT(main_frame, stack.indexOf(QStringLiteral("current_stack")));
}

}  // namespace
