#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

#include "support/child_main.h"

// Every test binary keeps its data folder in a fresh temporary folder, never the user's own.
int main(int argc, char** argv) {
    const testsupport::RunFolder run;
    QCoreApplication application(argc, argv);
    if (testsupport::ChildMain child = testsupport::requested_child()) return child();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
