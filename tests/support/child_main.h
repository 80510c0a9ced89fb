#pragma once

#include <QByteArray>

#include <map>
#include <string>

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

}  // namespace testsupport
