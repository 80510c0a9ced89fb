#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

// Entry points a test can start as a real child process of the same test binary: the test sets
// VELMORA_TEST_CHILD to a registered name and starts QCoreApplication::applicationFilePath();
// the binary's main runs that entry point instead of the tests and exits with its result.
namespace testsupport {

using ChildMain = int (*)();

inline std::map<std::string, ChildMain>& child_mains() {
    static std::map<std::string, ChildMain> mains;
    return mains;
}

struct ChildMainRegistrar {
    ChildMainRegistrar(const char* name, ChildMain main) { child_mains()[name] = main; }
};

inline constexpr const char* kChildVariable = "VELMORA_TEST_CHILD";

// The registered entry point named by VELMORA_TEST_CHILD, or null when this is no child run.
inline ChildMain requested_child() {
    const QByteArray name = qgetenv(kChildVariable);
    if (name.isEmpty()) return nullptr;
    const auto it = child_mains().find(name.toStdString());
    return it == child_mains().end() ? nullptr : it->second;
}

// Starts this test binary as the child entry point `name`, with `variables` added to this
// process's environment; the caller waits for it.
inline void start_child(QProcess& child, const QString& name,
                        std::initializer_list<std::pair<QString, QString>> variables) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [key, value] : variables) env.insert(key, value);
    env.insert(QString::fromLatin1(kChildVariable), name);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
}

// Runs this test binary as the child entry point `name` (see start_child) to its end and returns
// what it printed. The child must end normally with exit code 0: else the test fails, showing the
// end of what the child wrote to its error stream.
inline std::string child_output(const QString& name,
                                std::initializer_list<std::pair<QString, QString>> variables) {
    QProcess child;
    start_child(child, name, variables);
    if (!child.waitForFinished(60000)) {
        ADD_FAILURE() << name.toStdString() << " did not end within a minute";
        return {};
    }
    const std::string err = child.readAllStandardError().right(3000).toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(child.exitCode(), 0) << err;
    return child.readAllStandardOutput().toStdString();
}

// How the child of a kill test ends: stopped hard at the step it was asked to stop at, or
// finished before it got there.
inline constexpr int kKilledAtStep = 77;
inline constexpr int kFinishedFirst = 78;

// Runs this test binary as the kill-test child `name` (see start_child) and waits for it.
// Returns whether it finished before its step; nullopt, after a failure showing what it wrote to
// its error stream, when it ended any other way or not within a minute.
inline std::optional<bool> run_to_kill(
    const QString& name, std::initializer_list<std::pair<QString, QString>> variables) {
    QProcess child;
    start_child(child, name, variables);
    if (!child.waitForFinished(60000)) {
        ADD_FAILURE() << name.toStdString() << " did not end within a minute";
        return std::nullopt;
    }
    const int code = child.exitCode();
    if (code != kKilledAtStep && code != kFinishedFirst) {
        ADD_FAILURE() << name.toStdString() << " ended with exit code " << code << "\n"
                      << child.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return code == kFinishedFirst;
}

inline constexpr const char* kRunVariable = "VELMORA_TEST_RUN";

// The folders of one run of a test binary, removed when the run ends: its data folder (never the
// user's own) and those of the children it starts. A child makes its own inside its parent's run
// folder, so a child stopped hard, as the crash tests stop theirs, leaves nothing behind once the
// parent's run ends.
class RunFolder {
public:
    RunFolder() : dir_(pattern()) {
        const QString data = dir_.path() + QStringLiteral("/data");
        QDir().mkpath(data);
        qputenv("ORVALE_DATA", data.toUtf8());
        if (qEnvironmentVariableIsEmpty(kRunVariable)) qputenv(kRunVariable, dir_.path().toUtf8());
    }

private:
    static QString pattern() {
        const QString parent = qEnvironmentVariable(kRunVariable);
        return parent.isEmpty() ? QDir::tempPath() + QStringLiteral("/velmora-tests-XXXXXX")
                                : parent + QStringLiteral("/child-XXXXXX");
    }

    QTemporaryDir dir_;
};

}  // namespace testsupport
