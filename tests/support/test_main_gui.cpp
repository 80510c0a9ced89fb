#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "support/child_main.h"

// The widget tests' binary: like the core tests' main, with an application object for widgets.
// Every test binary keeps its data folder in a fresh temporary folder, never the user's own.
int main(int argc, char** argv) {
    const testsupport::RunFolder run;
    // Widgets are tested without a screen, also when the test list is being read.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // A test's child process runs its entry point in place of the tests.
    if (const testsupport::ChildMain child = testsupport::requested_child()) return child();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
