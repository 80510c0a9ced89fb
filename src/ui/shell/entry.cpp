#include "ui/shell/entry.h"

#include <cstdio>
#include <exception>

#include <QApplication>
#include <QMessageBox>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/base/stacktrace.h"
#include "platform/platform.h"

namespace entry {

namespace {

constexpr qsizetype kBoxReportChars = 800;

QString log_path() { return paths::join(config::DATA_DIR(), QStringLiteral("log.txt")); }

void print(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Shows the crash box, creating the application object if the error came before one existed.
// Any error on the way is swallowed: the process ends with code 1 either way.
void show_crash_box(int argc, char** argv, const QString& report) {
    try {
        if (QCoreApplication::instance() == nullptr) {
            // Lives for the rest of the process, as Qt wants `argc` to.
            static int app_argc = argc;
            new QApplication(app_argc, argv);
        }
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
        // The report quotes outside text (file names, archive contents): never rich text.
        QMessageBox box(QMessageBox::Critical, config::APP_NAME, crash_text(log_path(), report));
        box.setTextFormat(Qt::PlainText);
        box.exec();
    } catch (...) {
    }
}

}  // namespace

QString crash_text(const QString& log_path, const QString& report) {
    // The last 800 characters, counting a character beyond the 16-bit range as one.
    qsizetype start = report.size();
    for (qsizetype chars = 0; chars < kBoxReportChars && start > 0; ++chars) {
        --start;
        if (start > 0 && report[start].isLowSurrogate() && report[start - 1].isHighSurrogate()) {
            --start;
        }
    }
    return QStringLiteral(
               "Something went wrong and the app had to close.\n\nDetails were saved to:\n") +
           log_path + QStringLiteral("\n\n") + report.mid(start);
}

int main(int argc, char** argv, const std::function<int(int, char**)>& run) {
    try {
        if (!platform::has_console()) platform::redirect_output(log_path());
    } catch (const std::exception& e) {
        print(stacktrace::report(e));
        return 1;
    } catch (...) {
        print(stacktrace::report_unknown());
        return 1;
    }

    int code = 1;
    QString report;
    try {
        code = run(argc, argv);
    } catch (const std::exception& e) {
        report = stacktrace::report(e);
    } catch (...) {
        report = stacktrace::report_unknown();
    }
    if (!report.isNull()) {
        print(report);
        show_crash_box(argc, argv, report);
        code = 1;
    }
    platform::flush_output();
    return code;
}

}  // namespace entry
